#include "probe/run_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace netsift {
namespace {

struct Case {
  const char* what;
  ProcessLimits limits;
  std::size_t wanted;
  std::size_t cap;
};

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
};

TEST(RunCap, Table) {
  for (const Case& c : kCases) EXPECT_EQ(runCap(c.limits, c.wanted), c.cap) << c.what;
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
}

TEST(PrepareLimits, ReadsPidMax) {
  const ProcessLimits got = prepareLimits(1);
  EXPECT_NE(got.pidMax, kUnlimited);
  EXPECT_GT(got.pidMax, 0u);
}

}  // namespace
}  // namespace netsift
