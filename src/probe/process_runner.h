// The one way netsift runs external programs: by bare name, found on PATH,
// with an argument vector and no shell (see child_process.h for how a child
// is set up), either discarding the program's output or capturing its
// standard output and standard error interleaved, as written, through one
// pipe.
//
// A run succeeds only if the child was started and exited by itself with
// status 0; a failed lookup, a program that cannot be executed, a non-zero
// status and death by a signal are failures. A run ends only when the child
// has been reaped and, when capturing, its pipe has reached end of file (a
// grandchild holding the pipe open keeps the run going). There is no time
// limit and no limit on the captured size. Nothing is printed.
//
// runTasks drives many runs at once: it keeps up to a cap of children running
// (see run_limits.h), split among several event loops on threads of their own
// (the calling thread is one), so that starting children, which blocks a
// thread until the child has executed its program, goes on on several cores
// at a time (see run_loop.h). Each loop reads its children's pipes, reaps
// exactly its own children (pidfds, waitpid on their pids; never
// waitpid(-1)), and starts the next run as soon as a slot frees. Its results
// are those of starting every task at once: a start that fails only for a
// passing shortage of processes, memory or descriptors is retried after one
// of its loop's children ends, or after a short back-off when none is
// running; only if starts keep failing with no child running for a stall
// limit (5 s) does that run count as failed, so a run never hangs on a
// shortage. Every descriptor the runner opens is close-on-exec, and children
// close all but 0, 1 and 2 before executing, so no child holds another's
// pipe, whichever thread started it.
//
// A stop signal during runTasks (SIGTERM, SIGINT, SIGHUP, SIGQUIT and the
// others stop_signals.h lists, unless ignored when it began) ends every child
// it started, SIGTERM first and SIGKILL after a grace of about a second, and
// once all are reaped ends the process by that signal; runTasks does not
// return then. An exception (a callback that throws, or memory that runs
// out) ends every child the same way before runTasks passes it on, so no
// child outlives a failed run either.
//
//   // Each task is a chain of runs; `next` picks the run after `previous`.
//   runTasks(entries.size(), [&](std::size_t task, std::size_t step,
//                                RunResult* previous, RunRequest* req) {
//     if (step == 0) { *req = {"ping", {"-c", "1", std::string(entries[task])}}; return true; }
//     answered[task] = previous->ok;     // tasks end on several threads,
//                                        // each writes its own slot
//     return false;                      // task done
//   });
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "probe/child_process.h"
#include "probe/run_limits.h"

namespace netsift {

struct RunResult {
  bool ok = false;
  std::string output;  // captured bytes (capturing runs only)
};

// Called once with step 0 and previous == nullptr when a task is due to start,
// then once after each of its runs with that run's result and the next step
// number (the callee may move from *previous). Fill *next and return true to
// run it, or return false: the task is done. The calls for one task come one
// after the other from one thread; calls for different tasks come from
// several threads at once, in about the order the runs end, so whatever they
// share needs a lock. If a call throws, no further tasks start, the runs
// under way are ended (SIGTERM, then SIGKILL after about a second) without
// further calls, and runTasks throws it once every child is reaped.
using NextRun =
    std::function<bool(std::size_t task, std::size_t step, RunResult* previous, RunRequest* next)>;

inline constexpr std::chrono::milliseconds kStallLimit{5000};

struct RunOptions {
  // 0: chosen from the process limits (run_limits.h), which may be raised
  // for it; any other value is used as it is (1 runs the tasks one after the
  // other, in order, on the calling thread).
  std::size_t maxRunning = 0;
  std::chrono::milliseconds stallLimit = kStallLimit;
  // What one waiting child costs the system, for the memory part of the cap.
  std::uint64_t childMemory = kPingChildMemory;
  // Where the memory figure is read (a test seam).
  const char* meminfoPath = kMeminfoPath;
};

// Runs `taskCount` tasks; returns when every task is done.
void runTasks(std::size_t taskCount, const NextRun& next, const RunOptions& options = {});

// One run, output discarded.
bool runDiscarding(const std::string& program, const std::vector<std::string>& args);

// One run, output captured into *output (replaced, also on failure).
bool runCapturing(const std::string& program, const std::vector<std::string>& args,
                  std::string* output);

}  // namespace netsift
