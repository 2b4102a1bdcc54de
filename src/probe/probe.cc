#include "probe/probe.h"

#include <mutex>
#include <string>

#include "probe/process_runner.h"

namespace netsift {
namespace {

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
  EntryList result;
  std::mutex mu;  // guards result: probes end on several threads
  runTasks(entries.size(),
           [&](std::size_t task, std::size_t step, RunResult* previous, RunRequest* next) {
             if (step == 0) {
               *next = probeRequest(entries[task], mac);
               return true;
             }
             if (previous->ok) {
               std::lock_guard lock(mu);
               result.push_back(entries[task]);
             }
             return false;
           });
  return result;
}

bool isPingable(std::string_view entry, bool mac) {
  const RunRequest r = probeRequest(entry, mac);
  return runDiscarding(r.program, r.args);
}

std::vector<std::string> resolveEntries(const EntryList& entries, bool mac) {
  // Each task writes only its own slot; runTasks returns after all are done.
  std::vector<std::string> results(entries.size());
  runTasks(entries.size(),
           [&](std::size_t task, std::size_t step, RunResult* previous, RunRequest* next) {
             const std::string_view entry = entries[task];
             if (!mac) {
               if (step == 0) {
                 *next = {"host", {std::string(entry)}, true};
                 return true;
               }
               results[task] = hostResult(entry, *previous);
               return false;
             }
             // MAC: a quiet probe first; only if it answers, the run whose output is
             // the result.
             if (step == 0) {
               *next = {"arping", {"-q", "-c", "1", "-w", "5000000", std::string(entry)}, false};
               return true;
             }
             if (step == 1 && previous->ok) {
               *next = {"arping", {"-c", "1", std::string(entry)}, true};
               return true;
             }
             results[task] = previous->ok ? std::move(previous->output) : withLineBreak(entry);
             return false;
           });
  return results;
}

}  // namespace netsift
