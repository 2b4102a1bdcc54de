#include "probe/run_limits.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include "probe/child_process.h"

// Why kMaxRunning is 4096 and there are up to 8 loops (15 cores, glibc 2.36,
// Linux 6.18, a loaded machine: load average 7 to 16; static fake children).
//
// What a start costs. posix_spawn blocks the starting thread until the child
// has executed its program (CLONE_VFORK), and the kernel copies the whole
// descriptor table into every child, which then closes all but 0, 1 and 2.
// Starting and reaping a child, 8 at a time per thread:
//
//   descriptors open          0     4000
//   1 thread               4240     1010  per second
//   4 threads             12270        -
//   8 threads             10420     5580
//
// So starts run on several threads, every child costs one descriptor only
// (its pidfd, or its pipe while output is captured; a capturing child's pidfd
// is opened only if it has not ended by the time its pipe does), and starts
// come in bursts of kStartsPerTurn with a poll in between, so that children
// that end at once are reaped before more start. Without that limit a loop
// fills its share with zombies first: at a cap of 4096, instant children ran
// at 7,200 per second against 10,700 at a cap of 64; with bursts of 1, 4 or
// 16 they run at 12,000 to 13,000 per second at either cap. One poll() over
// 4,096 descriptors took 0.16 ms, so over a loop's share (512 at most) it
// costs a tenth of one start; epoll would save little, and would take a
// descriptor per loop from the children when descriptors are short.
//
// The cap. process_runner_benchmark, 8192 runs of a child sleeping 0.5 s,
// capturing (runs per second; the former single loop in brackets):
//
//   cap      64    256    512   1024   2048   4096   8192
//          128    510   1014   1986   3628   5113   5225
//         (128)  (506)  (987) (1511) (1262)  (739)  (333)
//
// netsift -p over 20,000 entries whose ping takes 1 s: 10.3 s at a cap of
// 2048, 5.7 s at 4096, 4.7 s at 8192 and at 16384 (there the starts are the
// limit). Past 4096 the gain is small and the cost is not: a real ping
// waiting for its answer holds about 520 kB of private memory, so 4096 of
// them take about 2.4 GB of the system's memory, 8192 twice that. Instant
// children are not held back by any of these caps.
//
// The loops. netsift -p over 20,000 entries by the most loops allowed:
//
//   loops                 1      2      4      8     15
//   instant ping, s     4.8    3.0    2.0    2.4    2.0   (+- 0.1 to 0.3)
//   1 s ping, s        12.5    9.1    6.2    5.6    5.7
//
// Eight loops take the slow case to its floor; more only add threads.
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

std::size_t loopCount(const ProcessLimits& limits, std::size_t cap, std::size_t cores) {
  std::uint64_t loops = std::clamp<std::uint64_t>(cores, kMinLoops, kMaxLoops);
  loops = std::min<std::uint64_t>(loops, cap);
  if (limits.procSoft != kUnlimited) loops = std::min(loops, limits.procSoft / kProcsPerLoop);
  return static_cast<std::size_t>(std::max<std::uint64_t>(loops, 1));
}

std::size_t availableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

ProcessLimits readLimits() {
  ProcessLimits limits;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) limits.fdSoft = fromRlim(rl.rlim_cur);
  if (getrlimit(RLIMIT_NPROC, &rl) == 0) limits.procSoft = fromRlim(rl.rlim_cur);
  limits.pidMax = readPidMax();
  return limits;
}

ProcessLimits prepareLimits(std::size_t wanted) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    const std::uint64_t need =
        std::min<std::uint64_t>(wanted, kMaxRunning) * kFdsPerChild + kReservedFds;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
      struct rlimit raised = rl;
      raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, rl.rlim_max);
      setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  return readLimits();
}

}  // namespace netsift
