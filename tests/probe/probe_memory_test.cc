// Memory that runs out while probes run ends netsift as memory running out
// anywhere does (status 1, "Error STAGE: cannot allocate memory", nothing on
// standard output), and leaves no child behind: every child it started has
// been ended and reaped before it exits. A failure that netsift gets round
// (a smaller output buffer) changes nothing in the output.
//
// Memory runs out two ways: through netsift_failing_alloc (failing_alloc_main.cc),
// which fails the Nth allocation after the first child started, or every one
// from the Nth on, for N spread over all the allocations a whole run makes;
// and, outside sanitizer builds (whose runtimes need far more address space),
// under a lowered RLIMIT_AS. The test process is a child subreaper
// (subreaper_test_util.h), so a child netsift left behind is handed to it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_probes.h"
#include "subreaper_test_util.h"
#include "support/netsift_binary.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;

enum class Failure {
  kOneAllocation,    // the Nth allocation fails, later ones succeed
  kAllFromOn,        // every allocation from the Nth on fails
  kLowAddressSpace,  // RLIMIT_AS of 10 to 14 MiB
};

struct MemoryCase {
  const char* what;
  std::vector<std::string> options;
  Failure failure;
  std::size_t entries;
};

// Fakes whose runs end at different times, so that some are under way when
// an allocation fails: entries ending in 0 take 300 ms, in 5 150 ms (and
// fail), the others 20 ms.
const char kRules[] =
    "ping *0 sleep=300\n"
    "ping *5 sleep=150 exit=1\n"
    "ping * sleep=20\n"
    "host *0 out=%t.in-addr\\sdomain\\sname\\spointer\\sten.example.\\n sleep=300\n"
    "host *5 sleep=150 exit=1\n"
    "host * out=%t.in-addr\\sdomain\\sname\\spointer\\sname.example.\\n sleep=20\n"
    "arping *0 out=Unicast\\sreply\\sfrom\\s%t\\n sleep=300\n"
    "arping *5 sleep=150 exit=1\n"
    "arping * out=Unicast\\sreply\\sfrom\\s%t\\n sleep=20\n";

const MemoryCase kMemoryCases[] = {
    {"PingOneAllocation", {"-p"}, Failure::kOneAllocation, 60},
    {"PingAllFromOn", {"-p"}, Failure::kAllFromOn, 60},
    {"ResolveOneAllocation", {"-r"}, Failure::kOneAllocation, 60},
    {"ResolveAllFromOn", {"-r"}, Failure::kAllFromOn, 60},
    {"MacPingOneAllocation", {"-m", "-p"}, Failure::kOneAllocation, 60},
    {"MacPingAllFromOn", {"-m", "-p"}, Failure::kAllFromOn, 60},
    {"MacResolveOneAllocation", {"-m", "-r"}, Failure::kOneAllocation, 60},
    {"MacResolveAllFromOn", {"-m", "-r"}, Failure::kAllFromOn, 60},
    // The first report: 2,000 lookups under 10 to 14 MiB of address space.
    {"ResolveLowAddressSpace", {"-r"}, Failure::kLowAddressSpace, 2000},
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.what; }

// The allocation numbers to fail: the first ones one by one, then spread
// over the `total` a whole run made, and one past it.
std::vector<unsigned long> failurePoints(unsigned long total) {
  std::set<unsigned long> points = {1, 2, 3, 4, 5, 7, 10, 14, 20, 30, 45, 70, 100};
  for (unsigned long k = 1; k <= 12; ++k) points.insert(total * k / 12);
  points.insert(total + 1);
  std::vector<unsigned long> out;
  for (unsigned long n : points) {
    if (n >= 1 && n <= total + 1) out.push_back(n);
  }
  return out;
}

// Whether `out` has the lines of `reference` ("ADDRESS  NAME" or
// "ADDRESS"), each either as it is or as the bare address.
bool sameOrBare(const std::string& out, const std::string& reference) {
  std::istringstream got(out), want(reference);
  std::string g, w;
  while (std::getline(want, w)) {
    if (!std::getline(got, g)) return false;
    if (g != w && g != w.substr(0, w.find("  "))) return false;
  }
  return !std::getline(got, g);
}

class ProbeMemoryTest : public probe_testing::SubreaperTest,
                        public ::testing::WithParamInterface<MemoryCase> {
 protected:
  struct Outcome {
    int status;
    std::string out, err;
    std::size_t leftovers;
  };

  // One run of `argv` with the entries and extra environment; what came of it.
  Outcome run(const FakeProbes& fakes, std::vector<std::string> argv, const std::string& entries,
              const std::vector<std::string>& env = {}) {
    const MemoryCase& c = GetParam();
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const pid_t pid = probe_testing::startIn(fakes, argv, entries, env);
    if (pid <= 0) return {-1, "", "", 0};
    const int status = probe_testing::waitForEnd(pid);
    return {status, probe_testing::fileText(fakes.dir() + "/out"),
            probe_testing::fileText(fakes.dir() + "/err"), probe_testing::removeLeftovers()};
  }

  // Either a complete run with the `reference` output, or memory ran out:
  // status 1, one message, nothing printed. Never a child left behind. With
  // `bareAllowed` (-r), any line may be the bare address instead: a lookup
  // that could not be started for want of memory fails, as any failed
  // lookup does.
  static void expectCleanEnd(const Outcome& o, const std::string& reference,
                             bool bareAllowed = false) {
    EXPECT_EQ(o.leftovers, 0u) << "children outlived netsift";
    ASSERT_TRUE(WIFEXITED(o.status)) << "wait status " << o.status << "\n" << o.err;
    if (WEXITSTATUS(o.status) == 0) {
      const bool same = bareAllowed ? sameOrBare(o.out, reference) : o.out == reference;
      EXPECT_TRUE(same) << "output differs: " << o.out.size() << " bytes";
      EXPECT_EQ(o.err, "");
      return;
    }
    EXPECT_EQ(WEXITSTATUS(o.status), 1);
    EXPECT_EQ(o.out, "");
    static const std::regex kMessage("Error [a-z ]+: cannot allocate memory\n");
    EXPECT_TRUE(std::regex_match(o.err, kMessage)) << o.err;
  }
};

TEST_P(ProbeMemoryTest, NoChildOutlivesAFailedAllocation) {
  const MemoryCase& c = GetParam();
  FakeProbes fakes(kRules);
  const bool mac = c.options.front() == "-m";
  const std::string entries = probe_testing::writeEntries(fakes, c.entries, mac);

  if (c.failure == Failure::kLowAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer runtimes need more address space than this";
#endif
    const Outcome whole = run(fakes, {testing::netsiftPath()}, entries);
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
    for (const int mib : {10, 11, 12, 13, 14}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB");
      const std::string limit = "--as=" + std::to_string(mib << 20);
      expectCleanEnd(run(fakes, {LIMIT_WRAPPER, limit, testing::netsiftPath()}, entries), whole.out,
                     true);
    }
    return;
  }

  const std::string countFile = fakes.dir() + "/count";
  const Outcome whole =
      run(fakes, {FAILING_ALLOC_NETSIFT}, entries, {"FAIL_ALLOC_COUNT=" + countFile});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
  ASSERT_EQ(whole.leftovers, 0u);
  const unsigned long total = std::strtoul(probe_testing::fileText(countFile).c_str(), nullptr, 10);
  ASSERT_GT(total, c.entries) << "the loops allocate for every entry";

  const std::string onward = c.failure == Failure::kAllFromOn ? "1" : "0";
  for (const unsigned long n : failurePoints(total)) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    expectCleanEnd(run(fakes, {FAILING_ALLOC_NETSIFT}, entries,
                       {"FAIL_ALLOC_AT=" + std::to_string(n), "FAIL_ALLOC_ONWARD=" + onward}),
                   whole.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeMemoryTest, ::testing::ValuesIn(kMemoryCases),
                         [](const ::testing::TestParamInfo<MemoryCase>& param) {
                           return std::string(param.param.what);
                         });

}  // namespace
}  // namespace netsift
