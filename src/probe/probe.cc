#include "probe/probe.h"

#include <string>
#include <vector>

#include "probe/host_name.h"
#include "probe/process_runner.h"
#include "probe/run_limits.h"

namespace netsift {
namespace {

// The step numbers NextRun passes, named for what has happened by then.
enum Step : std::size_t {
  kNothingRun = 0,   // the task is due to start
  kFirstEnded = 1,   // its first run has ended
  kSecondEnded = 2,  // its second run has ended (MAC resolution only)
};

// Reachability probe of one entry.
RunRequest probeRequest(std::string_view entry, bool mac) {
  if (mac) return {"arping", {"-c", "1", "-w", "5000000", std::string(entry)}, false};
  return {"ping", {"-c", "1", "-w", "1", std::string(entry)}, false};
}

std::string withLineBreak(std::string_view entry) {
  std::string s(entry);
  s += '\n';
  return s;
}

// The "host" lookup result of an IPv4 entry.
std::string hostResult(std::string_view entry, const RunResult& lookup) {
  std::string s(entry);
  if (!lookup.ok) return s;
  const std::string_view name = findHostName(lookup.output);
  if (name.empty()) return s;
  s += "  ";
  s += name;
  return s;
}

}  // namespace

EntryList filterPingable(const EntryList& entries, bool mac) {
  // Each task writes only its own slot; runTasks returns after all are done.
  // Bytes, not std::vector<bool>, whose bits share words across threads.
  std::vector<char> answered(entries.size(), 0);
  runTasks(entries.size(),
           [&](std::size_t task, std::size_t step, RunResult* previous, RunRequest* next) {
             if (step == kNothingRun) {
               *next = probeRequest(entries[task], mac);
               return true;
             }
             answered[task] = previous->ok ? 1 : 0;
             return false;
           },
           {.childMemory = mac ? kArpingChildMemory : kPingChildMemory});
  EntryList result;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (answered[i] != 0) result.push_back(entries[i]);
  }
  return result;
}

bool isPingable(std::string_view entry, bool mac) {
  const RunRequest r = probeRequest(entry, mac);
  return runDiscarding(r.program, r.args);
}

std::vector<std::string> resolveEntries(const EntryList& entries, bool mac) {
  // Each task writes only its own slot; runTasks returns after all are done.
  std::vector<std::string> results(entries.size());
  if (!mac) {
    runTasks(entries.size(),
             [&](std::size_t task, std::size_t step, RunResult* previous, RunRequest* next) {
               const std::string_view entry = entries[task];
               if (step == kNothingRun) {
                 *next = {"host", {std::string(entry)}, true};
                 return true;
               }
               results[task] = hostResult(entry, *previous);
               return false;
             },
             {.childMemory = kHostChildMemory});
    return results;
  }
  // MAC: a quiet probe first; only if it answers, the run whose output is the
  // result.
  runTasks(entries.size(),
           [&](std::size_t task, std::size_t step, RunResult* previous, RunRequest* next) {
             const std::string_view entry = entries[task];
             switch (step) {
               case kNothingRun:
                 *next = {"arping", {"-q", "-c", "1", "-w", "5000000", std::string(entry)}, false};
                 return true;
               case kFirstEnded:
                 if (!previous->ok) break;
                 *next = {"arping", {"-c", "1", std::string(entry)}, true};
                 return true;
               case kSecondEnded:
                 if (!previous->ok) break;
                 results[task] = std::move(previous->output);
                 return false;
             }
             results[task] = withLineBreak(entry);
             return false;
           },
           {.childMemory = kArpingChildMemory});
  return results;
}

}  // namespace netsift
