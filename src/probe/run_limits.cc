#include "probe/run_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "probe/child_process.h"

// Why these numbers (the measurements are in docs/benchmarks.md, "How the
// probe cap was chosen").
//
// A start blocks its thread until the child has executed its program, and
// costs more the more descriptors are open, since the kernel copies the whole
// table into every child. So starts run on several loops, each child costs
// one descriptor, and starts come in bursts with a poll in between, so that
// children that end at once are reaped before more start.
//
// kMaxRunning: with children that wait, runs per second grow with the cap up
// to about 4,096 and little past it (20,000 one-second probes: 5.7 s at
// 4,096, 4.7 s at 8,192), while every waiting child holds memory. Children
// that end at once are not held back by the cap.
//
// Memory: a real ping waiting for its answer holds about 180 kB of private
// memory, 50 kB of page tables and a 16 kB kernel stack, and some kernel
// objects besides: kPingChildMemory rounds that to 256 KiB. arping holds
// 2.5 MB private (its packet capture ring) and 60 kB of page tables:
// kArpingChildMemory is 2.75 MiB. A waiting host holds about 2.2 MB private
// with three threads, 2.4 MB in all: kHostChildMemory is 2.5 MiB. Half of
// MemAvailable leaves the other half to the rest of the system.
//
// kMaxLoops: eight loops take the one-second case to its floor; more only add
// threads.
namespace netsift {
namespace {

std::uint64_t fromRlim(rlim_t value) {
  return value == RLIM_INFINITY ? kUnlimited : static_cast<std::uint64_t>(value);
}

// Up to `size` bytes from the start of the file at `path`; -1 on failure.
ssize_t readSmallFile(const char* path, char* buf, std::size_t size) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      closeFd(fd);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  closeFd(fd);
  return static_cast<ssize_t>(got);
}

std::uint64_t readPidMax() {
  char buf[32];
  const ssize_t n = readSmallFile("/proc/sys/kernel/pid_max", buf, sizeof buf);
  if (n <= 0) return kUnlimited;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, value);
  if (ec != std::errc() || value == 0) return kUnlimited;
  return value;
}

}  // namespace

std::uint64_t readMemAvailable(const char* meminfoPath) {
  // /proc/meminfo is about 1.5 kB; its MemAvailable line comes third.
  char buf[8192];
  const ssize_t n = readSmallFile(meminfoPath, buf, sizeof buf);
  if (n <= 0) return kUnlimited;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = 0;
  while (text.compare(at, kKey.size(), kKey) != 0) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return kUnlimited;
    ++at;
  }
  const char* p = text.data() + at + kKey.size();
  const char* const end = text.data() + text.size();
  while (p < end && *p == ' ') ++p;
  std::uint64_t kb = 0;
  const auto [rest, ec] = std::from_chars(p, end, kb);
  if (ec != std::errc() || rest == p) return kUnlimited;
  if (std::string_view(rest, static_cast<std::size_t>(end - rest)).substr(0, 3) != " kB") {
    return kUnlimited;
  }
  if (kb >= kUnlimited / 1024) return kUnlimited;  // more than any machine has: no limit
  return kb * 1024;
}

std::size_t runCap(const ProcessLimits& limits, std::size_t wanted, std::uint64_t childMemory) {
  std::uint64_t cap = std::min<std::uint64_t>(kMaxRunning, wanted);
  if (limits.fdSoft != kUnlimited) {
    const std::uint64_t spare = limits.fdSoft > kReservedFds ? limits.fdSoft - kReservedFds : 0;
    cap = std::min(cap, spare / kFdsPerChild);
  }
  cap = std::min(cap, limits.procSoft);
  if (limits.pidMax != kUnlimited) cap = std::min(cap, limits.pidMax / 2);
  if (limits.memAvailable != kUnlimited && childMemory > 0) {
    cap = std::min(cap, limits.memAvailable / 2 / childMemory);
  }
  return static_cast<std::size_t>(std::max<std::uint64_t>(cap, 1));
}

std::size_t loopCount(const ProcessLimits& limits, std::size_t cap, std::size_t cores) {
  std::uint64_t loops = std::clamp<std::uint64_t>(cores, kMinLoops, kMaxLoops);
  loops = std::min<std::uint64_t>(loops, cap);
  if (limits.procSoft != kUnlimited) loops = std::min(loops, limits.procSoft / kProcsPerLoop);
  return static_cast<std::size_t>(std::max<std::uint64_t>(loops, 1));
}

ProcessLimits readLimits(const char* meminfoPath) {
  ProcessLimits limits;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    limits.fdSoft = limits.fdSoftFound = fromRlim(rl.rlim_cur);
    limits.fdHard = fromRlim(rl.rlim_max);
  }
  if (getrlimit(RLIMIT_NPROC, &rl) == 0) limits.procSoft = fromRlim(rl.rlim_cur);
  limits.pidMax = readPidMax();
  limits.memAvailable = readMemAvailable(meminfoPath);
  return limits;
}

ProcessLimits prepareLimits(std::size_t wanted, const char* meminfoPath) {
  struct rlimit rl;
  std::uint64_t found = kUnlimited;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    found = fromRlim(rl.rlim_cur);
    const std::uint64_t need =
        std::min<std::uint64_t>(wanted, kMaxRunning) * kFdsPerChild + kReservedFds;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
      struct rlimit raised = rl;
      raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, rl.rlim_max);
      setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  ProcessLimits limits = readLimits(meminfoPath);
  limits.fdSoftFound = found;
  return limits;
}

bool fdLimitRaised(const ProcessLimits& limits) {
  return limits.fdSoftFound != kUnlimited && limits.fdSoft != limits.fdSoftFound;
}

void giveBackFdLimit(pid_t pid, const ProcessLimits& limits) {
  if (!fdLimitRaised(limits)) return;
  const struct rlimit found = {
      static_cast<rlim_t>(limits.fdSoftFound),
      limits.fdHard == kUnlimited ? RLIM_INFINITY : static_cast<rlim_t>(limits.fdHard)};
  // Refused (EPERM) for a child of other credentials, which then keeps the
  // raised limit; ESRCH cannot happen for a child not yet reaped.
  prlimit(pid, RLIMIT_NOFILE, &found, nullptr);
}

void restoreFdLimit(const ProcessLimits& limits) {
  if (!fdLimitRaised(limits)) return;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rl.rlim_cur = static_cast<rlim_t>(limits.fdSoftFound);
  setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace netsift
