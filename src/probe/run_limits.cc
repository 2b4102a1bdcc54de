#include "probe/run_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "probe/child_process.h"

// Why kMaxRunning is 1024 (process_runner_benchmark, 15 cores, glibc 2.36,
// Linux 6.18, 8192 runs of a static child, capturing form; runs per second):
//
//   cap                   16     64    256    512   1024   2048   4096   8192
//   child exits at once  3650   3570   3340   2730   2170   1460    680      -
//   child sleeps 0.5 s      -    128    506    987   1511   1262    739    333
//
// (the discarding form, one descriptor per child, does up to 20% better).
//
// A start blocks this process until the child has executed the program
// (CLONE_VFORK), and the kernel copies the whole descriptor table into every
// child, so each running child's pidfd and pipe make every later start dearer:
// starting and reaping one child takes about 0.5 ms with no descriptors open,
// 0.6 ms with 1,000, 1.0 ms with 4,000 and 1.6 ms with 8,000; one poll() over
// 4,096 descriptors adds 0.16 ms per turn of the loop. Children that return at
// once gain nothing past a few dozen slots. Children that wait, as ping does
// for an address that never answers, want as many slots as possible until the
// start cost dominates: 1024 comes within 35% of the ideal (8 rounds of
// 0.5 s) and beats every other cap measured, while costing instant children
// at most 40%.
namespace netsift {
namespace {

std::uint64_t fromRlim(rlim_t value) {
  return value == RLIM_INFINITY ? kUnlimited : static_cast<std::uint64_t>(value);
}

std::uint64_t readPidMax() {
  int fd;
  do {
    fd = open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kUnlimited;
  char buf[32];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  closeFd(fd);
  if (n <= 0) return kUnlimited;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, value);
  if (ec != std::errc() || value == 0) return kUnlimited;
  return value;
}

}  // namespace

std::size_t runCap(const ProcessLimits& limits, std::size_t wanted) {
  std::uint64_t cap = std::min<std::uint64_t>(kMaxRunning, wanted);
  if (limits.fdSoft != kUnlimited) {
    const std::uint64_t spare = limits.fdSoft > kReservedFds ? limits.fdSoft - kReservedFds : 0;
    cap = std::min(cap, spare / kFdsPerChild);
  }
  cap = std::min(cap, limits.procSoft);
  if (limits.pidMax != kUnlimited) cap = std::min(cap, limits.pidMax / 2);
  return static_cast<std::size_t>(std::max<std::uint64_t>(cap, 1));
}

ProcessLimits prepareLimits(std::size_t wanted) {
  ProcessLimits limits;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    const std::uint64_t need =
        std::min<std::uint64_t>(wanted, kMaxRunning) * kFdsPerChild + kReservedFds;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
      struct rlimit raised = rl;
      raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, rl.rlim_max);
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    limits.fdSoft = fromRlim(rl.rlim_cur);
  }
  if (getrlimit(RLIMIT_NPROC, &rl) == 0) limits.procSoft = fromRlim(rl.rlim_cur);
  limits.pidMax = readPidMax();
  return limits;
}

}  // namespace netsift
