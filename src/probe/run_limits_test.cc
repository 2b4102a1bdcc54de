#include "probe/run_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace netsift {
namespace {

struct Case {
  const char* what;
  ProcessLimits limits;
  std::size_t wanted;
  std::size_t cap;
  std::uint64_t childMemory = kPingChildMemory;
};

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;

const Case kCases[] = {
    {"few runs", {}, 5, 5},
    {"many runs", {}, 100000, kMaxRunning},
    {"no runs still one slot", {}, 0, 1},
    {"descriptors", {.fdSoft = 1024}, 100000, (1024 - kReservedFds) / kFdsPerChild},
    {"descriptors, few runs", {.fdSoft = 1024}, 3, 3},
    {"descriptors all reserved", {.fdSoft = 10}, 100, 1},
    {"processes", {.procSoft = 7}, 100, 7},
    {"no processes allowed", {.procSoft = 0}, 100, 1},
    {"pid space", {.pidMax = 300}, 100000, 150},
    {"smallest wins",
     {.fdSoft = kReservedFds + 150 * kFdsPerChild, .procSoft = 200, .pidMax = 32768},
     100000,
     150},
    // Half of what is available, in children of the given cost.
    {"memory, 1 GiB available", {.memAvailable = 1024 * kMiB}, 100000, 2048},
    {"memory, 1 GiB available, arping",
     {.memAvailable = 1024 * kMiB},
     100000,
     186,
     kArpingChildMemory},
    {"memory, 1 GiB available, lookups",
     {.memAvailable = 1024 * kMiB},
     100000,
     204,
     kHostChildMemory},
    {"memory above the fixed cap", {.memAvailable = kMiB * 64 * 1024}, 100000, kMaxRunning},
    {"memory, few runs", {.memAvailable = 1024 * kMiB}, 10, 10},
    {"memory for less than one child", {.memAvailable = kPingChildMemory}, 100, 1},
    {"no memory available", {.memAvailable = 0}, 100, 1},
    {"memory smallest",
     {.fdSoft = 100000, .procSoft = 100000, .pidMax = 4194304, .memAvailable = 100 * kMiB},
     100000,
     200},
};

TEST(RunCap, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(runCap(c.limits, c.wanted, c.childMemory), c.cap) << c.what;
  }
}

struct MemCase {
  const char* what;
  std::string content;
  std::uint64_t bytes;
};

TEST(ReadMemAvailable, Table) {
  const MemCase cases[] = {
      {"as the kernel writes it",
       "MemTotal:       24000000 kB\nMemFree:         1000000 kB\n"
       "MemAvailable:   20742976 kB\nBuffers:          100000 kB\n",
       kKiB * 20742976},
      {"first line", "MemAvailable: 1 kB\n", kKiB},
      {"last line without a line break", "MemFree: 5 kB\nMemAvailable: 7 kB", kKiB * 7},
      {"zero", "MemAvailable: 0 kB\n", 0},
      {"missing (kernels before 3.14)", "MemTotal: 1000 kB\nMemFree: 500 kB\n", kUnlimited},
      {"only as part of another name", "XMemAvailable: 1000 kB\n", kUnlimited},
      {"no number", "MemAvailable: kB\n", kUnlimited},
      {"another unit", "MemAvailable: 1000 MB\n", kUnlimited},
      {"no unit", "MemAvailable: 1000\n", kUnlimited},
      {"too large for bytes", "MemAvailable: 99999999999999999999 kB\n", kUnlimited},
      {"empty", "", kUnlimited},
  };
  const testing::TempDir dir;
  for (const MemCase& c : cases) {
    EXPECT_EQ(readMemAvailable(dir.write("meminfo", c.content).c_str()), c.bytes) << c.what;
  }
  EXPECT_EQ(readMemAvailable("/nonexistent/meminfo"), kUnlimited);
  EXPECT_EQ(readMemAvailable("/"), kUnlimited) << "a directory";
}

TEST(ReadLimits, ReadsTheMemoryFigureFromTheGivenFile) {
  const testing::TempDir dir;
  const std::string meminfo = dir.write("meminfo", "MemAvailable: 2048 kB\n");
  EXPECT_EQ(readLimits(meminfo.c_str()).memAvailable, kKiB * 2048);
  EXPECT_EQ(prepareLimits(1, meminfo.c_str()).memAvailable, kKiB * 2048);
  EXPECT_NE(readLimits().memAvailable, kUnlimited) << "/proc/meminfo";
}

struct LoopCase {
  const char* what;
  ProcessLimits limits;
  std::size_t cap;
  std::size_t cores;
  std::size_t loops;
};

const LoopCase kLoopCases[] = {
    {"one per core", {}, 4096, 4, 4},
    {"at most kMaxLoops", {}, 4096, 64, kMaxLoops},
    {"at least kMinLoops on one core", {}, 4096, 1, kMinLoops},
    {"no more than the cap", {}, 3, 15, 3},
    {"a cap of one runs on the calling thread alone", {}, 1, 15, 1},
    {"a tight process limit leaves threads to the children", {.procSoft = 100}, 100, 15, 1},
    {"one loop per kProcsPerLoop processes allowed", {.procSoft = 3 * kProcsPerLoop}, 1000, 15, 3},
    {"a process limit of none still runs one loop", {.procSoft = 0}, 1, 15, 1},
};

TEST(LoopCount, Table) {
  for (const LoopCase& c : kLoopCases) {
    EXPECT_EQ(loopCount(c.limits, c.cap, c.cores), c.loops) << c.what;
  }
}

// Restores this process's descriptor limit when it goes.
class SavedFdLimit {
 public:
  SavedFdLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~SavedFdLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  const rlimit& saved() const { return saved_; }

 private:
  rlimit saved_;
};

TEST(PrepareLimits, RaisesTheDescriptorLimitOnlyAsFarAsNeeded) {
  SavedFdLimit restore;
  const rlim_t hard = restore.saved().rlim_max;
  ASSERT_GT(hard, rlim_t{200}) << "hard descriptor limit too low for this test";
  rlimit low = restore.saved();
  low.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  // Reading alone never raises it (runs with a cap of their own rely on that).
  EXPECT_EQ(readLimits().fdSoft, 100u);
  rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 100u);

  struct Step {
    std::size_t wanted;
    rlim_t soft;  // expected soft limit afterwards
  };
  const rlim_t needMax = std::min<rlim_t>(kMaxRunning * kFdsPerChild + kReservedFds, hard);
  const Step steps[] = {
      {10, 100},            // enough already: left alone
      {10000000, needMax},  // raised for kMaxRunning children, at most the hard limit
      {10, needMax},        // never lowered
  };
  static_assert(10 * kFdsPerChild + kReservedFds < 100);
  for (const Step& s : steps) {
    const ProcessLimits got = prepareLimits(s.wanted);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, s.soft) << "wanted " << s.wanted;
    EXPECT_EQ(now.rlim_max, hard);
    EXPECT_EQ(got.fdSoft, s.soft);
  }

  // Put back as found, by a run that raised it.
  low.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const ProcessLimits raised = prepareLimits(10000000);
  EXPECT_TRUE(fdLimitRaised(raised));
  EXPECT_EQ(raised.fdSoftFound, 100u);
  restoreFdLimit(raised);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 100u);
  EXPECT_FALSE(fdLimitRaised(prepareLimits(10)));
}

TEST(PrepareLimits, ReadsPidMax) {
  const ProcessLimits got = prepareLimits(1);
  EXPECT_NE(got.pidMax, kUnlimited);
  EXPECT_GT(got.pidMax, 0u);
}

}  // namespace
}  // namespace netsift
