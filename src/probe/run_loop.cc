#include "probe/run_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "probe/child_process.h"
#include "probe/stop_signals.h"

namespace netsift {
namespace {

using Clock = std::chrono::steady_clock;

// Children without a pidfd are checked this often.
constexpr std::chrono::milliseconds kUnwatchedPoll{10};
// Back-off between starts while a shortage lasts and nothing of ours runs.
constexpr std::chrono::milliseconds kFirstBackoff{1};
constexpr std::chrono::milliseconds kMaxBackoff{100};
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

struct Pending {
  std::size_t task = 0;
  std::size_t step = 0;
  RunRequest request;
};

// A started child and what is known of it so far. It holds one descriptor at
// a time: the pipe while a capturing run's output is open, then (or, when
// discarding, from the start) a pidfd unless it has been reaped already.
struct Running {
  std::size_t task = 0;
  std::size_t step = 0;
  Child child;
  bool reaped = false;
  RunResult result;  // ok: exited by itself with status 0 (so far, all read)
};

struct Ended {
  std::size_t task;
  std::size_t step;
  RunResult result;
};

// Which child a polled descriptor belongs to, and which of its two it is.
struct Watch {
  std::size_t index;
  bool pipe;
};

int millisecondsUntil(Clock::time_point when) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT32_MAX));
}

// The sooner of two poll() time-outs, where -1 waits for ever.
int sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

class Loop {
 public:
  // Everything that holds a child or a descriptor per child gets room for
  // the cap at once, so recording, watching and ending children never
  // allocates.
  Loop(RunShared& shared, std::size_t cap)
      : shared_(shared), cap_(cap), buffer_(std::make_unique_for_overwrite<char[]>(kReadSize)) {
    running_.reserve(cap_);
    ended_.reserve(cap_);
    watches_.reserve(cap_);
    fds_.reserve(cap_ + 2);  // and the wake descriptors
  }
  // Every child has been reaped by then (run() returns or throws only after
  // endChildren() when any is left); descriptors still open go.
  ~Loop() {
    for (const Running& r : running_) {
      closeFd(r.child.pipeFd);
      closeFd(r.child.pidfd);
    }
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void run() {
    try {
      while (true) {
        if (ending()) {
          endChildren();
          return;
        }
        const bool more = fill();
        if (running_.empty() && !blocked_) return;
        waitForEvents(more);
        finishEnded();
      }
    } catch (...) {
      // A callback threw or memory ran out: every loop of the run ends its
      // children, this one too, before the exception goes on.
      shared_.fail();
      endChildren();
      throw;
    }
  }

 private:
  // A stop signal came or a loop of this run failed.
  bool ending() const { return stopRequested() || shared_.failed(); }

  bool claimTask(std::size_t* task) {
    if (!tasksLeft_) return false;
    if (!shared_.stop.load(std::memory_order_relaxed)) {
      *task = shared_.nextTask.fetch_add(1, std::memory_order_relaxed);
      if (*task < shared_.taskCount) return true;
    }
    tasksLeft_ = false;
    return false;
  }

  // Takes the next run due: a continuation first, then a task's first run.
  bool takeRun(Pending* out) {
    std::size_t task;
    while (ready_.empty() && claimTask(&task)) {
      Pending p{task, 0, {}};
      if (shared_.next(p.task, 0, nullptr, &p.request)) ready_.push_back(std::move(p));
    }
    if (ready_.empty()) return false;
    *out = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }

  // Starts runs until the cap is reached, nothing is due, a shortage blocks
  // further starts, or a burst is done; true in the last case, when more
  // may be due at once.
  bool fill() {
    if (blocked_) {
      if (!running_.empty() || Clock::now() < retryAt_) return false;
      blocked_ = false;
    }
    std::size_t started = 0;
    Pending p;
    while (running_.size() < cap_) {
      if (started == kStartsPerTurn) return true;
      if (ending()) return false;
      if (!takeRun(&p)) return false;
      Child child;
      const StartStatus status = startChild(p.request, &child);
      switch (status) {
        case StartStatus::kStarted: {
          // Recorded first: the room was reserved, so this cannot fail.
          running_.push_back({p.task, p.step, child, false, {true, {}}});
          Running& r = running_.back();
          stalling_ = false;
          ++started;
          shared_.live.fetch_add(1, std::memory_order_relaxed);
          giveBackFdLimit(r.child.pid, shared_.limits);
          // A capturing child is watched through its pipe until that ends.
          if (!p.request.capture) r.child.pidfd = openPidfd(r.child.pid);
          break;
        }
        case StartStatus::kFailed:
          finishRun(p.task, p.step, RunResult{});
          break;
        case StartStatus::kShortage:
        case StartStatus::kNoMemory:
          if (running_.empty() && gaveUpWaiting()) {
            // Memory that stays short with nothing of ours running has run
            // out: the run ends as anywhere else memory does, not with every
            // entry dropped as if it had not answered.
            if (status == StartStatus::kNoMemory) throw std::bad_alloc();
            finishRun(p.task, p.step, RunResult{});
            break;
          }
          ready_.push_front(std::move(p));
          blocked_ = true;
          return false;
      }
    }
    return false;
  }

  // Called on a shortage with none of this loop's children running: true
  // once starts have kept failing for the stall limit with no child of any
  // loop running (another loop's child ending may end the shortage);
  // otherwise schedules the next attempt.
  bool gaveUpWaiting() {
    const Clock::time_point now = Clock::now();
    if (!stalling_) {
      stalling_ = true;
      stallSince_ = now;
      backoff_ = kFirstBackoff;
    } else if (shared_.live.load(std::memory_order_relaxed) > 0) {
      stallSince_ = now;
    }
    if (now - stallSince_ >= shared_.stallLimit) return true;
    retryAt_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    return false;
  }

  void finishRun(std::size_t task, std::size_t step, RunResult result) {
    if (stopping_) return;
    Pending p{task, step + 1, {}};
    if (shared_.next(task, step + 1, &result, &p.request)) ready_.push_front(std::move(p));
  }

  // Ends every child of this loop: no more starts or callbacks, pipes closed,
  // SIGTERM, and SIGKILL for those still there after the grace; returns once
  // all are reaped. Allocates nothing (the room is reserved), so it also
  // serves when memory has run out.
  void endChildren() {
    stopping_ = true;
    tasksLeft_ = false;
    ready_.clear();
    for (Running& r : running_) {
      closeFd(r.child.pipeFd);
      r.child.pipeFd = -1;
      if (r.reaped) continue;
      if (r.child.pidfd < 0) r.child.pidfd = openPidfd(r.child.pid);
      kill(r.child.pid, SIGTERM);
    }
    killAt_ = Clock::now() + kStopGrace;
    while (true) {
      finishEnded();
      if (running_.empty()) return;
      if (!killed_ && Clock::now() >= killAt_) {
        // Not reaped, so each pid is still this loop's child.
        for (const Running& r : running_) {
          if (!r.reaped) kill(r.child.pid, SIGKILL);
        }
        killed_ = true;
      }
      waitForEvents(false);
    }
  }

  // Waits for output, ends of children, the next retry, the next check of
  // unwatched children or a stop signal (not at all after a burst of
  // starts), and handles what came.
  void waitForEvents(bool more) {
    fds_.clear();
    watches_.clear();
    bool unwatched = false;
    for (std::size_t i = 0; i < running_.size(); ++i) {
      const Running& r = running_[i];
      if (r.child.pipeFd >= 0) {
        fds_.push_back({r.child.pipeFd, POLLIN, 0});
        watches_.push_back({i, true});
      } else if (r.child.pidfd >= 0) {
        fds_.push_back({r.child.pidfd, POLLIN, 0});
        watches_.push_back({i, false});
      } else if (!r.reaped) {
        unwatched = true;
      }
    }
    const std::size_t watched = fds_.size();
    int timeoutMs = -1;
    if (unwatched) timeoutMs = millisecondsUntil(nextUnwatchedCheck_);
    if (blocked_ && running_.empty()) timeoutMs = millisecondsUntil(retryAt_);
    if (stopping_) {
      if (!killed_) timeoutMs = sooner(timeoutMs, millisecondsUntil(killAt_));
    } else {
      // Never read: each stays readable for every loop once a signal came or
      // a loop failed.
      if (shared_.wakeFd >= 0) fds_.push_back({shared_.wakeFd, POLLIN, 0});
      if (shared_.failFd >= 0) fds_.push_back({shared_.failFd, POLLIN, 0});
      if (shared_.wakeFd < 0 || shared_.failFd < 0) {
        timeoutMs = sooner(timeoutMs, static_cast<int>(kStopCheck.count()));
      }
    }
    if (more) timeoutMs = 0;
    int n;
    do {
      n = poll(fds_.data(), fds_.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Any other poll failure (ENOMEM) leaves revents clear; the loop tries
    // again, and unwatched children are checked below regardless.

    // Each child has one entry at most, so descriptors closed and opened
    // below cannot be mistaken for a later entry's.
    for (std::size_t k = 0; n > 0 && k < watched; ++k) {
      if (fds_[k].revents == 0) continue;
      Running& r = running_[watches_[k].index];
      if (watches_[k].pipe) {
        readPipe(r);
      } else {
        reap(r);
      }
    }
    if (unwatched && Clock::now() >= nextUnwatchedCheck_) {
      for (Running& r : running_) {
        if (!r.reaped && r.child.pipeFd < 0 && r.child.pidfd < 0) reap(r);
      }
      nextUnwatchedCheck_ = Clock::now() + kUnwatchedPoll;
    }
  }

  void readPipe(Running& r) {
    ssize_t n;
    do {
      n = read(r.child.pipeFd, buffer_.get(), kReadSize);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      r.result.output.append(buffer_.get(), static_cast<std::size_t>(n));
      return;
    }
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) r.result.ok = false;  // bytes may be missing
    closeFd(r.child.pipeFd);
    r.child.pipeFd = -1;
    // Usually the child has ended with its output; if not, its end is
    // watched from now on.
    if (!r.reaped && !reap(r)) r.child.pidfd = openPidfd(r.child.pid);
  }

  // True if the child has been reaped now or before.
  bool reap(Running& r) {
    if (r.reaped) return true;
    bool exitedZero = false;
    if (!reapChild(r.child.pid, &exitedZero)) return false;
    if (!exitedZero) r.result.ok = false;
    r.reaped = true;
    closeFd(r.child.pidfd);
    r.child.pidfd = -1;
    return true;
  }

  // Takes the runs that have ended out of running_ first (into room reserved
  // for them), so that a callback that throws leaves running_ whole, then
  // calls back for each.
  void finishEnded() {
    ended_.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) {
      Running& r = running_[i];
      if (r.reaped && r.child.pipeFd < 0) {
        ended_.push_back({r.task, r.step, std::move(r.result)});
      } else {
        if (kept != i) running_[kept] = std::move(r);
        ++kept;
      }
    }
    running_.resize(kept);
    if (ended_.empty()) return;
    shared_.live.fetch_sub(ended_.size(), std::memory_order_relaxed);
    blocked_ = false;
    for (Ended& e : ended_) finishRun(e.task, e.step, std::move(e.result));
  }

  RunShared& shared_;
  const std::size_t cap_;
  std::unique_ptr<char[]> buffer_;

  bool tasksLeft_ = true;
  std::deque<Pending> ready_;
  std::vector<Running> running_;
  std::vector<Ended> ended_;
  std::vector<pollfd> fds_;
  std::vector<Watch> watches_;
  Clock::time_point nextUnwatchedCheck_;

  bool stopping_ = false;  // the children are being ended: no more starts or callbacks
  bool killed_ = false;    // SIGKILL sent after the grace
  Clock::time_point killAt_;

  bool blocked_ = false;  // a start failed for a shortage
  Clock::time_point retryAt_;
  bool stalling_ = false;  // shortages with nothing of ours running
  Clock::time_point stallSince_;
  std::chrono::milliseconds backoff_ = kFirstBackoff;
};

}  // namespace

RunShared::RunShared(std::size_t tasks, const NextRun& callback, std::chrono::milliseconds stall,
                     int wake)
    : taskCount(tasks),
      next(callback),
      stallLimit(stall),
      wakeFd(wake),
      failFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunShared::~RunShared() { closeFd(failFd); }

void RunShared::fail() {
  stop.store(true, std::memory_order_relaxed);
  if (failFd < 0) return;
  const std::uint64_t one = 1;
  // Fails only once the counter is full, when the descriptor is readable
  // anyway.
  [[maybe_unused]] const ssize_t n = write(failFd, &one, sizeof one);
}

void runLoop(RunShared& shared, std::size_t cap) {
  try {
    Loop(shared, cap).run();
  } catch (...) {
    // Also when the loop could not be made: the others end their children.
    shared.fail();
    throw;
  }
}

}  // namespace netsift
