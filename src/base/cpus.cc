#include "base/cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string_view>
#include <thread>

namespace netsift {
namespace {

// Masks are tried at this many CPUs first, then twice as many, up to the
// largest; the kernel refuses (EINVAL) a mask smaller than its own.
constexpr int kFirstMaskCpus = 1024;
constexpr int kLargestMaskCpus = 1 << 22;
// /proc/self/cgroup and the limit files are far smaller than this.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 16;

// The contents of a small file, or false if it cannot be read whole.
bool readSmallFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out->size() + static_cast<std::size_t>(n) > kMaxFileBytes) ok = false;
    if (n <= 0 || !ok) break;
    out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// A decimal number of at least one digit, alone in `text` but for
// surrounding blanks.
bool parseCount(std::string_view text, std::uint64_t* out) {
  const std::size_t from = text.find_first_not_of(" \t\n");
  if (from == std::string_view::npos) return false;
  text.remove_prefix(from);
  text = text.substr(0, text.find_last_not_of(" \t\n") + 1);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = value;
  return true;
}

// ceil(quota / period) CPUs, or 0 for a zero period.
std::size_t cpusOf(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return 0;
  const std::uint64_t cpus = std::max<std::uint64_t>(quota / period + (quota % period != 0), 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(cpus, SIZE_MAX));
}

// The limit of one cgroup v2 directory: cpu.max holds "QUOTA PERIOD" or
// "max PERIOD".
std::size_t limitV2(const std::string& dir) {
  std::string text;
  if (!readSmallFile(dir + "/cpu.max", &text)) return 0;
  const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  if (!parseCount(line.substr(0, space), &quota)) return 0;  // "max" among others
  if (!parseCount(line.substr(space + 1), &period)) return 0;
  return cpusOf(quota, period);
}

// The limit of one cgroup v1 cpu directory: a quota of -1 is none.
std::size_t limitV1(const std::string& dir) {
  std::string text;
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  if (!readSmallFile(dir + "/cpu.cfs_quota_us", &text) || !parseCount(text, &quota)) return 0;
  if (!readSmallFile(dir + "/cpu.cfs_period_us", &text) || !parseCount(text, &period)) return 0;
  return cpusOf(quota, period);
}

// The tightest limit of the cgroup at `root` + `path` and of each of its
// parents up to `root` itself; 0 where none has one.
std::size_t tightestOnPath(const std::string& root, std::string_view path,
                           std::size_t (*limitOf)(const std::string&)) {
  std::size_t tightest = 0;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t limit = limitOf(root + std::string(path));
    if (limit != 0 && (tightest == 0 || limit < tightest)) tightest = limit;
    if (path.empty()) return tightest;
    path = path.substr(0, path.rfind('/') + 1);
    if (path.size() == 1) path = {};
  }
}

// Whether a comma-separated list of cgroup v1 controllers holds "cpu".
bool hasCpuController(std::string_view controllers) {
  for (;;) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
}

std::size_t tighter(std::size_t a, std::size_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

}  // namespace

std::size_t affinityCpus() {
  for (int cpus = kFirstMaskCpus; cpus <= kLargestMaskCpus; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int got = ::sched_getaffinity(0, size, set);
    const int err = errno;
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (count > 0) return static_cast<std::size_t>(count);
    if (got == 0 || err != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t cgroupCpuLimit(const CpuFiles& files) {
  try {
    std::string text;
    if (!readSmallFile(files.proc + "/self/cgroup", &text)) return 0;
    const std::string root = files.sys + "/fs/cgroup";
    std::size_t tightest = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      // "ID:CONTROLLERS:PATH"; the path may hold colons of its own.
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos) continue;
      const std::string_view id = line.substr(0, first);
      const std::string_view controllers = line.substr(first + 1, second - first - 1);
      const std::string_view path = line.substr(second + 1);
      if (path.empty() || path.front() != '/') continue;
      if (id == "0" && controllers.empty()) {
        tightest = tighter(tightest, tightestOnPath(root, path, limitV2));
      } else if (hasCpuController(controllers)) {
        tightest =
            tighter(tightest, tightestOnPath(root + "/" + std::string(controllers), path, limitV1));
      }
    }
    return tightest;
  } catch (const std::bad_alloc&) {
    return 0;  // the limit cannot be learnt: the mask alone counts
  }
}

std::size_t usableCpus(const CpuFiles& files) {
  return tighter(affinityCpus(), cgroupCpuLimit(files));
}

std::size_t computeThreads(std::size_t asked, std::size_t cap) {
  return std::clamp<std::size_t>(asked != 0 ? asked : usableCpus(), 1,
                                 std::max<std::size_t>(cap, 1));
}

}  // namespace netsift
