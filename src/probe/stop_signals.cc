#include "probe/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "base/os/die_by_signal.h"
#include "probe/child_process.h"

namespace netsift {
namespace {

// The signals whose default action ends the process and that say nothing
// about a fault of its own. The real-time signals follow at run time.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                                SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};

// Calls f(sig) for every stop signal: the ones above, then SIGRTMIN to
// SIGRTMAX, the real-time signals the C library leaves to programs (it keeps
// the first few for its threads, so the range is known only at run time).
template <typename F>
void forEachStopSignal(F f) {
  for (const int sig : kStopSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

// A signal handler reaches only static storage: the first signal caught and
// the descriptor that wakes the loops.
std::atomic<int> caughtSignal{0};
std::atomic<int> wakeWriteFd{-1};

void onStopSignal(int sig) {
  const int savedErrno = errno;
  int none = 0;
  caughtSignal.compare_exchange_strong(none, sig);
  const int fd = wakeWriteFd.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    // Fails only once the counter is full, when the descriptor is readable
    // anyway.
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
  }
  errno = savedErrno;
}

// What the living StopSignals share: how many there are, and what the first
// one changed, by signal number.
struct Catching {
  std::mutex mu;
  int users = 0;
  int fd = -1;
  struct sigaction saved[NSIG];
  bool replaced[NSIG] = {};
};

Catching& catching() {
  static Catching c;
  return c;
}

bool isIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void startCatching(Catching& c) {
  caughtSignal.store(0);
  c.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeWriteFd.store(c.fd);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  forEachStopSignal([&](int sig) { sigaddset(&action.sa_mask, sig); });
  action.sa_flags = SA_RESTART;
  forEachStopSignal([&](int sig) {
    c.replaced[sig] = false;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || isIgnored(current)) return;
    c.replaced[sig] = sigaction(sig, &action, &c.saved[sig]) == 0;
  });
}

void stopCatching(Catching& c) {
  forEachStopSignal([&](int sig) {
    if (c.replaced[sig]) sigaction(sig, &c.saved[sig], nullptr);
    c.replaced[sig] = false;
  });
  wakeWriteFd.store(-1);
  closeFd(c.fd);
  c.fd = -1;
}

}  // namespace

StopSignals::StopSignals() {
  Catching& c = catching();
  std::lock_guard lock(c.mu);
  if (c.users++ == 0) startCatching(c);
  wakeFd_ = c.fd;
}

StopSignals::~StopSignals() {
  if (!finished_) finish();
}

void StopSignals::finish() {
  finished_ = true;
  Catching& c = catching();
  std::unique_lock lock(c.mu);
  const bool last = --c.users == 0;
  if (last) stopCatching(c);
  const int sig = caughtSignal.load();
  lock.unlock();
  if (sig == 0) return;
  // With the default action: SIGQUIT, SIGXCPU and SIGXFSZ dump core where
  // the limits allow, as they would have without netsift catching them.
  if (last) dieBySignal(sig);
  // Another run still ends its children; the last one to finish ends the
  // process.
  while (true) pause();
}

bool stopRequested() { return caughtSignal.load(std::memory_order_relaxed) != 0; }

}  // namespace netsift
