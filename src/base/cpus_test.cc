#include "base/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace netsift {
namespace {

using testing::TempDir;

// A fake /proc and /sys: `cgroup` is /proc/self/cgroup (none if null), and
// each file is a path under sys/fs/cgroup with its contents.
struct FakeTree {
  // With a null `cgroup` the file is left out, so cgroupCpuLimit() fails its first read and
  // returns 0 whatever limit files exist.
  explicit FakeTree(const char* cgroup,
                    const std::vector<std::pair<std::string, std::string>>& files = {}) {
    std::filesystem::create_directories(dir.file("proc/self"));
    std::filesystem::create_directories(dir.file("sys/fs/cgroup"));
    if (cgroup != nullptr) dir.write("proc/self/cgroup", cgroup);
    for (const auto& [path, contents] : files) {
      const std::string name = "sys/fs/cgroup/" + path;
      // A name such as a/b/cpu.max stands for nested cgroups, so its parent directories are made
      // before the file.
      std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
      dir.write(name, contents);
    }
  }
  CpuFiles files() const { return {dir.file("proc"), dir.file("sys")}; }

  TempDir dir;
};

// The CPUs in the calling thread's mask, as the kernel gives them.
std::size_t maskCpus() {
  // Room for 65536 CPUs, so that a kernel whose own mask is larger than 1024 bits does not refuse
  // the call.
  cpu_set_t* set = CPU_ALLOC(1 << 16);
  const std::size_t size = CPU_ALLOC_SIZE(1 << 16);
  const int got = sched_getaffinity(0, size, set);
  const std::size_t count = got == 0 ? static_cast<std::size_t>(CPU_COUNT_S(size, set)) : 0;
  CPU_FREE(set);
  return count;
}

TEST(CgroupCpuLimit, TightestLimitOnThePath) {
  struct Row {
    const char* what;
    const char* cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t expected;
  };
  // In the row for /docker/abc, neither that directory nor /docker has a file, so the walk ends at
  // the root: 250000 / 50000 = 5. The last row's cpu.max would give 1 if one of its lines were
  // taken for a cgroup; 0 shows that all are skipped.
  const Row rows[] = {
      {"no /proc/self/cgroup", nullptr, {{"cpu.max", "100000 100000\n"}}, 0},
      {"v2, no cpu.max anywhere", "0::/a/b\n", {}, 0},
      {"v2, no limit", "0::/a/b\n", {{"a/b/cpu.max", "max 100000\n"}}, 0},
      {"v2, 1.5 CPUs round up", "0::/a/b\n", {{"a/b/cpu.max", "150000 100000\n"}}, 2},
      {"v2, whole CPUs", "0::/a\n", {{"a/cpu.max", "400000 100000\n"}}, 4},
      {"v2, less than a CPU", "0::/a\n", {{"a/cpu.max", "1000 100000\n"}}, 1},
      {"v2, a tighter parent",
       "0::/a/b/c\n",
       {{"a/b/c/cpu.max", "800000 100000\n"},
        {"a/b/cpu.max", "max 100000\n"},
        {"a/cpu.max", "300000 100000\n"}},
       3},
      {"v2, a tighter child",
       "0::/a/b\n",
       {{"a/b/cpu.max", "50000 100000\n"}, {"a/cpu.max", "300000 100000\n"}},
       1},
      {"v2, the root itself (a container's own cgroup)",
       "0::/\n",
       {{"cpu.max", "200000 100000\n"}},
       2},
      {"v2, a path the tree does not show", "0::/docker/abc\n", {{"cpu.max", "250000 50000\n"}}, 5},
      {"v2, malformed files set no limit",
       "0::/a/b/c/d\n",
       {{"a/b/c/d/cpu.max", "150000\n"},
        {"a/b/c/cpu.max", "x 100000\n"},
        {"a/b/cpu.max", "100000 0\n"},
        {"a/cpu.max", ""}},
       0},
      {"v1, no limit",
       "2:cpu,cpuacct:/a\n",
       {{"cpu,cpuacct/a/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1, a limit in a parent",
       "5:memory:/a\n2:cpuacct,cpu:/a/b\n1:name=systemd:/a\n",
       {{"cpuacct,cpu/a/cpu.cfs_quota_us", "250000\n"},
        {"cpuacct,cpu/a/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, other controllers are not read",
       "4:memory:/\n3:cpuset:/\n",
       {{"memory/cpu.cfs_quota_us", "100000\n"},
        {"memory/cpu.cfs_period_us", "100000\n"},
        {"cpuset/cpu.cfs_quota_us", "100000\n"},
        {"cpuset/cpu.cfs_period_us", "100000\n"}},
       0},
      {"hybrid, v1 tighter",
       "1:cpu:/\n0::/\n",
       {{"cpu/cpu.cfs_quota_us", "200000\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"cpu.max", "600000 100000\n"}},
       2},
      {"hybrid, v2 tighter",
       "1:cpu:/\n0::/s\n",
       {{"cpu/cpu.cfs_quota_us", "900000\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"s/cpu.max", "100000 100000"}},
       1},
      {"lines that are not cgroups", "garbage\n0:x\n\n0::relative\n", {{"cpu.max", "1 1\n"}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new tree for each row keeps one row's limit files out of the next.
    const FakeTree tree(r.cgroup, r.files);
    EXPECT_EQ(cgroupCpuLimit(tree.files()), r.expected);
  }
}

TEST(UsableCpus, TheMaskWithoutALimit) {
  const FakeTree tree("0::/\n");
  // A failed read counts as 0 here, while affinityCpus() would fall back to another figure, so the
  // test stops before comparing them.
  ASSERT_GT(maskCpus(), 0u);
  EXPECT_EQ(affinityCpus(), maskCpus());
  EXPECT_EQ(usableCpus(tree.files()), maskCpus());
}

TEST(UsableCpus, TheMaskLoweredToTheLimit) {
  const FakeTree tree("0::/a\n", {{"a/cpu.max", "150000 100000\n"}});
  // 150000 / 100000 rounds up to 2, but a machine with a single allowed CPU still gives 1.
  EXPECT_EQ(usableCpus(tree.files()), std::min<std::size_t>(maskCpus(), 2));
}

// A thread narrowed to one CPU, then two where it may have them, counts
// exactly those.
TEST(UsableCpus, FollowsTheCallingThreadsMask) {
  const FakeTree none(nullptr);
  const FakeTree limit("0::/\n", {{"cpu.max", "100000 100000\n"}});
  std::vector<int> allowed;
  {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The allowed CPUs need not be 0 and 1, so the first two set bits are looked up.
    for (int c = 0; c < CPU_SETSIZE && allowed.size() < 2; ++c) {
      if (CPU_ISSET(c, &set)) allowed.push_back(c);
    }
  }
  ASSERT_FALSE(allowed.empty());
  // usableCpus() is at least 1, so a 0 left here means the thread returned early.
  std::size_t one = 0;
  std::size_t two = 0;
  std::size_t twoLimited = 0;
  // Pid 0 means the calling thread, so narrowing here leaves the test's own mask as it was.
  std::thread narrowed([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(allowed[0], &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return;
    one = usableCpus(none.files());
    if (allowed.size() < 2) return;
    // The set still holds the first CPU, so this makes it two.
    CPU_SET(allowed[1], &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return;
    two = usableCpus(none.files());
    twoLimited = usableCpus(limit.files());
  });
  // The results are plain variables written by the thread, so they are read only after the join.
  narrowed.join();
  EXPECT_EQ(one, 1u);
  if (allowed.size() >= 2) {
    EXPECT_EQ(two, 2u);
    EXPECT_EQ(twoLimited, 1u);
  }
}

TEST(ComputeThreads, TheCountAskedOrUsableCpusUpToTheCap) {
  EXPECT_EQ(computeThreads(0, 1), 1u);
  EXPECT_EQ(computeThreads(0, 0), 1u);
  const std::size_t all = computeThreads(0, 1 << 20);
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, affinityCpus());
  // A count asked for is taken whatever the machine has, up to the cap.
  EXPECT_EQ(computeThreads(40, 1 << 20), 40u);
  EXPECT_EQ(computeThreads(40, 12), 12u);
  EXPECT_EQ(computeThreads(3, 0), 1u);
}

}  // namespace
}  // namespace netsift
