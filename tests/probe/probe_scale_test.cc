// netsift's -p and -r over tens of thousands of entries, and under lowered
// process and descriptor limits: every entry is accounted for, in the right
// order. The fakes send nothing; the entries are loopback addresses anyway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fake_probes.h"
#include "support/netsift_binary.h"
#include "support/run_program.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;
using probe_testing::FakeRun;

// n distinct loopback addresses in a shuffled but fixed order.
std::vector<std::string> loopbackEntries(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = (i * 7919) % n;  // 7919 is prime, so k runs over 0..n-1
    out.push_back("127." + std::to_string(k / 65536 + 1) + "." + std::to_string(k / 256 % 256) +
                  "." + std::to_string(k % 256));
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// How often each (program, target) pair ran; every run must have been clean.
std::map<std::string, int> runCounts(const FakeProbes& fakes) {
  std::map<std::string, int> counts;
  std::size_t unclean = 0;
  for (const FakeRun& r : fakes.runs()) {
    ++counts[r.argv.front() + " " + r.argv.back()];
    if (r.stdinKind != "null" || r.fds != "0,1,2") ++unclean;
  }
  EXPECT_EQ(unclean, 0u);
  return counts;
}

testing::Outcome runNetsift(const FakeProbes& fakes, std::vector<std::string> wrapperOptions,
                            const std::vector<std::string>& options, const std::string& input) {
  testing::Invocation inv;
  inv.program = LIMIT_WRAPPER;
  inv.argv = {LIMIT_WRAPPER};
  inv.argv.insert(inv.argv.end(), wrapperOptions.begin(), wrapperOptions.end());
  inv.argv.push_back(testing::netsiftPath());
  inv.argv.insert(inv.argv.end(), options.begin(), options.end());
  inv.stdinData = input;
  inv.env = fakes.env();
  return testing::runProgram(inv);
}

// -p over 20,000 entries whose probes each take half a second: far more
// than run at once, so slots are reused many times over.
TEST(ProbeScale, PingTwentyThousandSlowProbes) {
  const std::vector<std::string> entries = loopbackEntries(20000);
  FakeProbes fakes("ping 127.1.1* exit=1\nping * sleep=500 exit=0\n");
  const testing::Outcome got = runNetsift(fakes, {}, {"-p"}, joinLines(entries));
  std::vector<std::string> kept;
  for (const std::string& e : entries) {
    if (!startsWith(e, "127.1.1")) kept.push_back(e);
  }
  std::sort(kept.begin(), kept.end());
  ASSERT_GT(kept.size(), 15000u);
  EXPECT_EQ(got.exitStatus, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out == joinLines(kept)) << "output differs; " << got.out.size() << " bytes";
  const std::map<std::string, int> counts = runCounts(fakes);
  EXPECT_EQ(counts.size(), entries.size());
  for (const auto& [run, n] : counts) EXPECT_EQ(n, 1) << run;
}

// Expected -r output: "ENTRY  hENTRY" except for failing lookups.
std::string resolvedLines(const std::vector<std::string>& entries, const std::string& failPrefix) {
  std::string s;
  for (const std::string& e : entries) {
    s += startsWith(e, failPrefix) ? e + "\n" : e + "  h" + e + "\n";
  }
  return s;
}

const char kHostRules[] = "host 127.1.2* out=pointer\\shx exit=1\nhost * out=pointer\\sh%t\n";

TEST(ProbeScale, ResolveTwentyThousandInEntryOrder) {
  const std::vector<std::string> entries = loopbackEntries(20000);
  FakeProbes fakes(kHostRules);
  const testing::Outcome got = runNetsift(fakes, {}, {"-r"}, joinLines(entries));
  EXPECT_EQ(got.exitStatus, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out == resolvedLines(entries, "127.1.2")) << "output differs";
  EXPECT_EQ(runCounts(fakes).size(), entries.size());
}

// Starts that fail for a shortage are retried, never dropped: with
// descriptors taken by inherited files netsift's cap overestimates what is
// free, and as an ordinary user with a tight process limit, starts fail with
// EAGAIN.
TEST(ProbeScale, LoweredLimitsDropNothing) {
  const std::vector<std::string> entries = loopbackEntries(3000);
  struct Limits {
    const char* what;
    std::vector<std::string> wrapperOptions;
    bool needsRoot;
  } const cases[] = {
      {"descriptors", {"--nofile=200", "--fill=150"}, false},
      {"processes", {"--as-nobody", "--nproc-extra=8"}, true},
      {"both", {"--as-nobody", "--nproc-extra=20", "--nofile=120", "--fill=40"}, true},
  };
  for (const Limits& c : cases) {
    if (c.needsRoot && getuid() != 0) continue;  // the limit would bind this user's other work
    FakeProbes fakes(std::string(kHostRules) + "ping 127.1.1* exit=1\nping * exit=0\n");
    fakes.shareWithAllUsers();
    const testing::Outcome r = runNetsift(fakes, c.wrapperOptions, {"-r"}, joinLines(entries));
    EXPECT_EQ(r.exitStatus, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out == resolvedLines(entries, "127.1.2")) << c.what << ": -r output differs";

    const testing::Outcome p = runNetsift(fakes, c.wrapperOptions, {"-p"}, joinLines(entries));
    std::vector<std::string> kept;
    for (const std::string& e : entries) {
      if (!startsWith(e, "127.1.1")) kept.push_back(e);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(p.exitStatus, 0) << c.what;
    EXPECT_TRUE(p.out == joinLines(kept)) << c.what << ": -p output differs";
    EXPECT_EQ(runCounts(fakes).size(), 2 * entries.size()) << c.what;
  }
}

}  // namespace
}  // namespace netsift
