#include "cli/run.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_memory.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/scan_input.h"
#include "cli/usage.h"
#include "extract/entry_list.h"
#include "extract/sort_unique.h"
#include "input/input.h"
#include "input/write_fd.h"
#include "probe/probe.h"

namespace netsift {
namespace {

// Writes the entries, or their resolved forms with -r, to standard output.
// Returns the exit status: 0, or 1 if standard output could not be written.
int printResults(const EntryList& matches, const Options& options, const char*& stage) {
  std::vector<std::string> resolved;
  if (options.resolveFlag) {
    stage = "resolving names";
    resolved = resolveEntries(matches, options.macFlag);
  }
  stage = "writing stdout";
  // A reader at the other end of a pipe then wakes once a megabyte, not
  // every 64 KiB: half the time of printing a long list.
  enlargePipe(1);
  OutputBuffer out(1);
  if (options.resolveFlag) {
    for (const std::string& result : resolved) {
      out.append(result);
      // IPv4 results are bare lines; MAC results carry their own line breaks.
      if (!options.macFlag) out.append("\n");
    }
  } else {
    // Lines that lie back to back in the list's storage, as all do when the
    // list is in input order, go out as one run: long runs are written
    // straight from there instead of being copied into the buffer.
    matches.forEachRun([&out](std::string_view run) { out.append(run); });
  }
  if (out.flush()) return 0;
  if (out.error() == EPIPE) dieOfBrokenPipe();
  writeMessage(2, "Error writing stdout: " + errorText("write", "/dev/stdout", out.error()) + "\n");
  return 1;
}

// Everything after a command line that parsed: collect, scan, sort,
// de-duplicate, filter, print. `stage` names the step under way, for the
// message if memory runs out.
int runSequence(Options& options, const char*& stage) {
  if (options.pingable) options.sortFlag = options.uniqFlag = true;
  const bool mac = options.macFlag;  // MAC addresses are searched for, not IPv4 ones

  stage = "collecting input";
  EntryList matches;
  if (!scanInput(options, mac, matches)) return 1;
  if (matches.empty()) return 0;

  stage = "sorting";
  if (options.sortFlag) sortEntries(matches);
  stage = "removing repeats";
  if (options.uniqFlag) matches = unique(std::move(matches));
  if (options.pingable) {
    stage = "probing";
    matches = filterPingable(matches, mac);
    // Probes finish in any order; -p implies -s.
    stage = "sorting";
    sortEntries(matches);
  }
  return printResults(matches, options, stage);
}

}  // namespace

int run(int argc, char** argv) {
  restoreBrokenPipeSignal();
  limitThreadReservations();
  const char* stage = "reading the command line";
  try {
    const std::string programName = argc > 0 ? argv[0] : "netsift";
    ParseResult parsed = parseCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (parsed.outcome == ParseOutcome::kError) {
      writeMessage(2, parsed.error + "\n" + usageText(programName));
      return 2;
    }
    if (parsed.outcome == ParseOutcome::kHelp) {
      writeMessage(2, usageText(programName));
      return 0;
    }
    return runSequence(parsed.options, stage);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory(2, stage);
    return 1;
  }
}

}  // namespace netsift
