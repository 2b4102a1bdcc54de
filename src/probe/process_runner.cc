#include "probe/process_runner.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "base/cpus.h"
#include "base/thread.h"
#include "probe/run_limits.h"
#include "probe/run_loop.h"
#include "probe/stop_signals.h"

namespace netsift {
namespace {

// With SIGCHLD ignored the kernel reaps children at once and their exit
// status is lost, so every run would look failed. Such a disposition (which
// netsift may inherit) is set to the default while runs are under way.
class ChildStatusGuard {
 public:
  ChildStatusGuard() {
    struct sigaction current;
    if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if (current.sa_handler != SIG_IGN && (current.sa_flags & SA_NOCLDWAIT) == 0) return;
    struct sigaction dfl = current;
    dfl.sa_handler = SIG_DFL;
    dfl.sa_flags &= ~(SA_NOCLDWAIT | SA_SIGINFO);
    if (sigaction(SIGCHLD, &dfl, nullptr) == 0) saved_ = current;
  }
  ~ChildStatusGuard() {
    if (saved_) sigaction(SIGCHLD, &*saved_, nullptr);
  }
  ChildStatusGuard(const ChildStatusGuard&) = delete;
  ChildStatusGuard& operator=(const ChildStatusGuard&) = delete;

 private:
  std::optional<struct sigaction> saved_;
};

// The cap and the number of loops for `taskCount` tasks.
struct Plan {
  std::size_t cap;
  std::size_t loops;
  ProcessLimits limits;
};

Plan plan(std::size_t taskCount, const RunOptions& options) {
  if (options.maxRunning == 1) return {1, 1, {}};
  const bool chosen = options.maxRunning != 0;
  const ProcessLimits limits =
      chosen ? readLimits(options.meminfoPath) : prepareLimits(taskCount, options.meminfoPath);
  const std::size_t cap = std::min(
      chosen ? options.maxRunning : runCap(limits, taskCount, options.childMemory), taskCount);
  return {cap, loopCount(limits, cap, usableCpus()), limits};
}

// The first exception a loop let through; the others are dropped.
class FirstFailure {
 public:
  void keep(std::exception_ptr e) {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(e);
  }
  void rethrow() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mu_;
  std::exception_ptr failure_;
};

// Runs one loop, keeping what it throws for the caller.
void guardedLoop(RunShared& shared, FirstFailure& failure, std::size_t cap) {
  try {
    runLoop(shared, cap);
  } catch (...) {
    shared.stop.store(true, std::memory_order_relaxed);
    failure.keep(std::current_exception());
  }
}

// A loop on a thread of its own (startThread: a system short of threads is
// an error value, not an exception).
struct LoopThread {
  RunShared* shared;
  FirstFailure* failure;
  std::size_t cap;
  Thread thread;

  void operator()() { guardedLoop(*shared, *failure, cap); }
};

}  // namespace

void runTasks(std::size_t taskCount, const NextRun& next, const RunOptions& options) {
  if (taskCount == 0) return;
  StopSignals stop;
  const Plan p = plan(taskCount, options);
  ChildStatusGuard guard;
  RunShared shared(taskCount, next, options.stallLimit, stop.wakeFd());
  shared.limits = p.limits;
  FirstFailure failure;
  // Loop k keeps cap / loops children running, the first cap % loops one
  // more; the calling thread runs loop 0, and takes over the share of any
  // loop whose thread the system would not start.
  std::vector<LoopThread> threads;
  threads.reserve(p.loops - 1);  // never moves: the threads hold pointers
  std::size_t given = 0;
  for (std::size_t k = 1; k < p.loops; ++k) {
    const std::size_t share = p.cap / p.loops + (k < p.cap % p.loops ? 1 : 0);
    threads.push_back({&shared, &failure, share, Thread()});
    if (startThread(threads.back(), &threads.back().thread) != 0) {
      threads.pop_back();
      break;
    }
    given += share;
  }
  guardedLoop(shared, failure, p.cap - given);
  for (LoopThread& t : threads) t.thread.join();
  restoreFdLimit(p.limits);
  // Every child has been reaped: an interrupted run ends the process here.
  stop.finish();
  failure.rethrow();
}

namespace {

RunResult runOne(RunRequest request) {
  RunResult out;
  runTasks(1,
           [&](std::size_t, std::size_t step, RunResult* previous, RunRequest* next) {
             if (step == 0) {
               *next = std::move(request);
               return true;
             }
             out = std::move(*previous);
             return false;
           },
           {.maxRunning = 1});
  return out;
}

}  // namespace

bool runDiscarding(const std::string& program, const std::vector<std::string>& args) {
  return runOne({program, args, false}).ok;
}

bool runCapturing(const std::string& program, const std::vector<std::string>& args,
                  std::string* output) {
  RunResult result = runOne({program, args, true});
  *output = std::move(result.output);
  return result.ok;
}

}  // namespace netsift
