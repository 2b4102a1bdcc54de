#include "probe/process_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "probe/run_limits.h"

namespace netsift {
namespace {

using Clock = std::chrono::steady_clock;

// Children watched without a pidfd are checked this often.
constexpr std::chrono::milliseconds kNoPidfdPoll{10};
// Back-off between starts while a shortage lasts and nothing of ours runs.
constexpr std::chrono::milliseconds kFirstBackoff{1};
constexpr std::chrono::milliseconds kMaxBackoff{100};
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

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

struct Pending {
  std::size_t task;
  std::size_t step;
  RunRequest request;
};

struct Running {
  std::size_t task;
  std::size_t step;
  Child child;
  bool reaped = false;
  RunResult result;  // ok: exited by itself with status 0 (so far, all read)
};

class Loop {
 public:
  Loop(std::size_t taskCount, const NextRun& next, std::size_t cap,
       std::chrono::milliseconds stallLimit)
      : taskCount_(taskCount),
        next_(next),
        cap_(cap),
        stallLimit_(stallLimit),
        buffer_(std::make_unique_for_overwrite<char[]>(kReadSize)) {}

  void run() {
    while (true) {
      fill();
      if (running_.empty() && ready_.empty() && nextTask_ == taskCount_) return;
      waitForEvents();
      finishEnded();
    }
  }

 private:
  // Takes the next run due: a continuation first, then a task's first run.
  bool takeRun(Pending* out) {
    while (ready_.empty() && nextTask_ < taskCount_) {
      Pending p{nextTask_++, 0, {}};
      if (next_(p.task, 0, nullptr, &p.request)) ready_.push_back(std::move(p));
    }
    if (ready_.empty()) return false;
    *out = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }

  // Starts runs until the cap is reached, nothing is due, or a shortage
  // blocks further starts.
  void fill() {
    if (blocked_) {
      if (!running_.empty() || Clock::now() < retryAt_) return;
      blocked_ = false;
    }
    Pending p;
    while (running_.size() < cap_ && takeRun(&p)) {
      Child child;
      switch (startChild(p.request, &child)) {
        case StartStatus::kStarted:
          stalling_ = false;
          running_.push_back({p.task, p.step, child, false, {true, {}}});
          break;
        case StartStatus::kFailed:
          finishRun(p.task, p.step, RunResult{});
          break;
        case StartStatus::kShortage:
          if (running_.empty() && gaveUpWaiting()) {
            finishRun(p.task, p.step, RunResult{});
            break;
          }
          ready_.push_front(std::move(p));
          blocked_ = true;
          return;
      }
    }
  }

  // Called on a shortage with nothing of ours running: true once starts have
  // kept failing for the stall limit; otherwise schedules the next attempt.
  bool gaveUpWaiting() {
    const Clock::time_point now = Clock::now();
    if (!stalling_) {
      stalling_ = true;
      stallSince_ = now;
      backoff_ = kFirstBackoff;
    }
    if (now - stallSince_ >= stallLimit_) return true;
    retryAt_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    return false;
  }

  void finishRun(std::size_t task, std::size_t step, RunResult result) {
    Pending p{task, step + 1, {}};
    if (next_(task, step + 1, &result, &p.request)) ready_.push_front(std::move(p));
  }

  void waitForEvents() {
    fds_.clear();
    owners_.clear();
    bool unwatched = false;
    for (std::size_t i = 0; i < running_.size(); ++i) {
      const Running& r = running_[i];
      if (r.child.pipeFd >= 0) {
        fds_.push_back({r.child.pipeFd, POLLIN, 0});
        owners_.push_back(i);
      }
      if (!r.reaped) {
        if (r.child.pidfd >= 0) {
          fds_.push_back({r.child.pidfd, POLLIN, 0});
          owners_.push_back(i);
        } else {
          unwatched = true;
        }
      }
    }
    int timeoutMs = -1;
    if (unwatched) timeoutMs = static_cast<int>(kNoPidfdPoll.count());
    if (blocked_ && running_.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - Clock::now());
      timeoutMs = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
    }
    int n;
    do {
      n = poll(fds_.data(), fds_.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Any other poll failure (ENOMEM) leaves revents clear; the loop tries
    // again, and children without a pidfd are checked below regardless.

    for (std::size_t k = 0; n > 0 && k < fds_.size(); ++k) {
      if (fds_[k].revents == 0) continue;
      Running& r = running_[owners_[k]];
      if (fds_[k].fd == r.child.pipeFd) {
        readPipe(r);
      } else {
        reap(r);
      }
    }
    if (unwatched) {
      for (Running& r : running_) {
        if (!r.reaped && r.child.pidfd < 0) reap(r);
      }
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
  }

  void reap(Running& r) {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(r.child.pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return;  // not ended yet
    // got < 0: someone else took the status; success cannot be shown.
    if (got < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r.result.ok = false;
    r.reaped = true;
    closeFd(r.child.pidfd);
    r.child.pidfd = -1;
  }

  void finishEnded() {
    std::size_t kept = 0;
    bool ended = false;
    for (std::size_t i = 0; i < running_.size(); ++i) {
      Running& r = running_[i];
      if (r.reaped && r.child.pipeFd < 0) {
        ended = true;
        finishRun(r.task, r.step, std::move(r.result));
      } else {
        if (kept != i) running_[kept] = std::move(r);
        ++kept;
      }
    }
    running_.resize(kept);
    if (ended) blocked_ = false;
  }

  const std::size_t taskCount_;
  const NextRun& next_;
  const std::size_t cap_;
  const std::chrono::milliseconds stallLimit_;
  std::unique_ptr<char[]> buffer_;

  std::size_t nextTask_ = 0;
  std::deque<Pending> ready_;
  std::vector<Running> running_;
  std::vector<pollfd> fds_;
  std::vector<std::size_t> owners_;

  bool blocked_ = false;  // a start failed for a shortage
  Clock::time_point retryAt_;
  bool stalling_ = false;  // shortages with nothing of ours running
  Clock::time_point stallSince_;
  std::chrono::milliseconds backoff_ = kFirstBackoff;
};

}  // namespace

void runTasks(std::size_t taskCount, const NextRun& next, const RunOptions& options) {
  if (taskCount == 0) return;
  const std::size_t cap =
      options.maxRunning != 0 ? options.maxRunning : runCap(prepareLimits(taskCount), taskCount);
  ChildStatusGuard guard;
  Loop(taskCount, next, cap, options.stallLimit).run();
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
