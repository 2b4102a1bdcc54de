// One event loop of runTasks (process_runner.h); several run at once, each on
// a thread of its own, and share one RunShared.
//
// A loop takes tasks from the shared counter only when it has a free slot
// under its own cap, so no loop sits on a backlog of tasks another could
// start. A task stays with the loop that took it: all its runs start there and
// all calls for it come from that thread, in order. The loop starts children
// (startChild), reads the pipes of capturing runs, and reaps exactly its own
// children, watched through one poll() over its own descriptors: one per
// child, the pipe while a capturing child's output is open, else a pidfd
// (opened only when the child has not ended by then). Children the system
// gives no pidfd are checked with waitpid(WNOHANG) every 10 ms.
//
// Starts come in bursts of at most kStartsPerTurn between polls, so children
// that end at once are reaped before more are started; otherwise their pidfds
// would pile up, and every start copies the whole descriptor table.
//
// Shortages: a start that fails for a passing shortage (kShortage) waits for
// one of the loop's children to end, or, with none running, retries after a
// back-off of 1 ms doubling to 100 ms. Only when starts keep failing while no
// loop has any child running, for the stall limit, does the run count as
// failed.
//
// Stopping (stop_signals.h): every loop also polls the shared wake descriptor.
// Once a stop signal has been caught, a loop starts nothing more and calls
// back for nothing more; it closes its pipes, sends SIGTERM to each of its
// children not yet reaped, SIGKILL to those still there after kStopGrace, and
// returns once it has reaped them all.
//
// Failing: an exception in a loop (a callback that throws, or memory that
// runs out anywhere in the loop) ends the run the same way. The loop marks
// the run failed (RunShared::fail), which wakes every other loop through a
// descriptor of the run's own; each ends its children as for a stop signal,
// and the failed loop passes the exception on once its own are reaped. No
// child is ever lost to a failed allocation: a loop reserves, when it is
// made, room to record as many children as its cap allows, records each
// child as soon as it has started, and ends its children without allocating.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "probe/process_runner.h"
#include "probe/run_limits.h"

namespace netsift {

inline constexpr std::size_t kStartsPerTurn = 16;
inline constexpr std::chrono::milliseconds kStopGrace{1000};

struct RunShared {
  // Opens the descriptor that wakes the loops once one has failed; without
  // one (no descriptor left) the loops check `stop` at least every
  // kStopCheck.
  RunShared(std::size_t tasks, const NextRun& callback, std::chrono::milliseconds stall, int wake);
  ~RunShared();
  RunShared(const RunShared&) = delete;
  RunShared& operator=(const RunShared&) = delete;

  // Marks the run failed and wakes every loop: each ends its children.
  // Allocates nothing.
  void fail();
  bool failed() const { return stop.load(std::memory_order_relaxed); }

  const std::size_t taskCount;
  const NextRun& next;
  const std::chrono::milliseconds stallLimit;
  const int wakeFd;  // readable once a stop signal is caught; -1: none
  const int failFd;  // readable once fail() was called; -1: none
  // Set before the loops start: children get back the descriptor limit
  // found before it was raised (giveBackFdLimit).
  ProcessLimits limits;
  std::atomic<std::size_t> nextTask{0};  // the first task no loop has taken
  std::atomic<std::size_t> live{0};      // children started and not yet ended, all loops
  std::atomic<bool> stop{false};         // a loop failed: take no more tasks, end every child
};

// Runs tasks until none is left to take and none of this loop's runs is under
// way, keeping at most `cap` (>= 1) of its children running, or until a stop
// signal has been caught, or another loop has failed, and its children are
// ended. If anything in the loop throws (a callback, or an allocation of its
// own), the loop fails the run, ends its children and passes the exception
// on; also when it cannot be made (no memory for its records), before it
// starts any child.
void runLoop(RunShared& shared, std::size_t cap);

}  // namespace netsift
