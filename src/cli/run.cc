#include "cli/run.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/entry_list.h"
#include "base/os/hash_seed.h"
#include "base/os/pipe_size.h"
#include "base/os/write_fd.h"
#include "base/thread_memory.h"
#include "cli/entry_sink.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/run_plan.h"
#include "cli/scan_input.h"
#include "cli/usage.h"
#include "probe/probe.h"

namespace netsift {
namespace {

// The exit status of a run whose output went well: 1 if the input failed.
int statusAfter(bool inputOk) { return inputOk ? 0 : 1; }

// Finishes the output of a run; its status, given that of the input.
int finishOutput(OutputBuffer& out, bool inputOk) {
  if (!out.flush()) return reportOutputFailure(out.error());
  return statusAfter(inputOk);
}

// Scans the input into `sink`, through a FirstSeenSink where the plan keeps
// first occurrences only: the one sink the plan needs is made.
bool scanInto(const Options& options, const RunPlan& plan, const KeyHash& hash, EntrySink& sink) {
  if (!plan.firstSeenOnly) return scanInput(options.fileName, options.listedFiles, plan.mode, sink);
  FirstSeenSink firstSeen(plan.mode, hash, sink);
  return scanInput(options.fileName, options.listedFiles, plan.mode, firstSeen);
}

// Plain and -u runs: every entry is printed as soon as it is found.
int printAsFound(const Options& options, const RunPlan& plan, const KeyHash& hash,
                 const char*& stage) {
  // A reader at the other end of a pipe then wakes once a megabyte, not
  // every 64 KiB, when the input flows fast.
  enlargePipe(1);
  OutputBuffer out(1);
  PrintSink print(out);
  bool inputOk = false;
  try {
    inputOk = scanInto(options, plan, hash, print);
  } catch (const OutputFailed& failed) {
    return reportOutputFailure(failed.error);
  } catch (const std::bad_alloc&) {
    // The entries found so far are printed before the run ends.
    (void)out.flush();
    throw;
  }
  stage = "writing stdout";
  return finishOutput(out, inputOk);
}

// -s, -s -u without -p or -r: the counted entries in order, each as often
// as it was found, or once.
int printCounted(EntryCounts& counts, bool once, bool inputOk, const char*& stage) {
  enlargePipe(1);
  OutputBuffer out(1);
  bool written = true;
  // The sort and the writing go hand in hand.
  stage = "sorting";
  counts.forEachSortedRun(
      [&](std::string_view run) {
        if (written) written = out.append(run);
      },
      once);
  stage = "writing stdout";
  if (!written) return reportOutputFailure(out.error());
  return finishOutput(out, inputOk);
}

// Writes the entries, or their resolved forms with -r, to standard output.
int printResults(const EntryList& matches, const RunPlan& plan, bool inputOk, const char*& stage) {
  const bool mac = plan.mode == Mode::kMac;
  std::vector<std::string> resolved;
  if (plan.resolve) {
    stage = "resolving names";
    resolved = resolveEntries(matches, mac);
  }
  stage = "writing stdout";
  enlargePipe(1);
  OutputBuffer out(1);
  if (plan.resolve) {
    for (const std::string& result : resolved) {
      out.append(result);
      // IPv4 results are bare lines; MAC results carry their own line breaks.
      if (!mac) out.append("\n");
    }
  } else {
    // Lines that lie back to back in the list's storage, as all do when the
    // list is in input order, go out as one run: long runs are written
    // straight from there instead of being copied into the buffer.
    matches.forEachRun([&out](std::string_view run) { out.append(run); });
  }
  return finishOutput(out, inputOk);
}

// Runs that need the whole list before printing: collect it (counted and
// sorted, or in input order), probe, resolve, print.
int gatherThenPrint(const Options& options, const RunPlan& plan, const KeyHash& hash,
                    const char*& stage) {
  EntryList matches;
  bool inputOk = false;
  if (plan.gathering == Gathering::kCount) {
    CountSink counting(plan.mode, hash);
    inputOk = scanInput(options.fileName, options.listedFiles, plan.mode, counting);
    if (!plan.probe && !plan.resolve)
      return printCounted(counting.counts(), plan.dropRepeats, inputOk, stage);
    // The lines -s or -s -u would print, in a list for the probes and lookups.
    stage = "sorting";
    ListSink sorted(plan.listForm);
    counting.counts().forEachSortedRun([&sorted](std::string_view run) { sorted.take(run); },
                                       plan.dropRepeats);
    matches = sorted.release();
  } else {
    ListSink list(plan.listForm);
    inputOk = scanInto(options, plan, hash, list);
    matches = list.release();
  }
  if (matches.empty()) return statusAfter(inputOk);
  if (plan.probe) {
    stage = "probing";
    // The entries that answer keep their order: sorted, free of repeats.
    matches = filterPingable(matches, plan.mode == Mode::kMac);
  }
  return printResults(matches, plan, inputOk, stage);
}

// Everything after a command line that parsed. The sets' tables hash with
// `hash`. `stage` names the step under way, for the message if memory runs
// out.
int runSequence(const Options& options, const KeyHash& hash, const char*& stage) {
  const RunPlan plan = planRun(options, outputIsAnInput(options));
  stage = "collecting input";
  if (plan.gathering == Gathering::kPrint) return printAsFound(options, plan, hash, stage);
  return gatherThenPrint(options, plan, hash, stage);
}

}  // namespace

int run(int argc, char** argv) {
  restoreBrokenPipeSignal();
  limitThreadReservations();
  reserveMainStack();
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
    // Drawn for each run, so that no input can be made to crowd its tables.
    return runSequence(parsed.options, KeyHash(drawHashSeed()), stage);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory(2, stage);
    return 1;
  }
}

}  // namespace netsift
