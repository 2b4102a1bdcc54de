// Outputs of parts compose into the output of one run over the whole, with
// standard tools only, as the README's "Beyond one machine" recipe does:
// for text cut into parts at line breaks (the logs of several hosts),
//   plain:  the parts' outputs concatenated in part order;
//   -u:     concatenated in part order, then awk '!seen[$0]++';
//   -s:     LC_ALL=C sort -m over the parts' outputs;
//   -s -u:  LC_ALL=C sort -m -u over the parts' outputs;
// each with and without -m. No probe runs here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/netsift_binary.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace netsift {
namespace {

using testing::Invocation;
using testing::Outcome;
using testing::TempDir;

// Three hosts' logs. Repeats within and across parts, an address first seen
// in a later part, byte order that differs from numeric order (1.1.1.10
// before 1.1.1.2) and from case-blind order (upper-case MACs first), and
// entries written the same way in several forms.
const std::vector<std::string> kParts = {
    "Mar 1 web1 GET / from 10.0.0.2 via 1.1.1.10\n"
    "Mar 1 web1 dhcp ack 10.0.0.7 to aa:bb:cc:00:11:22\n"
    "Mar 1 web1 GET / from 10.0.0.2 via 1.1.1.2\n"
    "Mar 1 web1 arp 0A-1B-2C-3D-4E-5F at 192.168.0.10\n",
    "Mar 1 web2 GET / from 172.16.0.1 via 1.1.1.2\n"
    "Mar 1 web2 dhcp ack 10.0.0.7 to AA:BB:CC:00:11:22\n"
    "Mar 1 web2 cisco aabb.cc00.1122 at 10.0.0.010\n"
    "Mar 1 web2 GET / from 10.0.0.2 via 192.168.0.9\n",
    "Mar 1 db1 backup to 10.0.0.010 from 172.16.0.1\n"
    "Mar 1 db1 dhcp ack 9.9.9.9 to aa:bb:cc:00:11:22\n"
    "Mar 1 db1 arp 0a-1b-2c-3d-4e-5f at 1.1.1.10\n",
};

// The first executable `name` on PATH, or "" when there is none.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    candidate += "/" + name;
    if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return "";
}

// Standard output of a run that must succeed and print nothing on stderr.
std::string outputOf(const std::string& program, std::vector<std::string> argv,
                     const std::optional<std::string>& input = std::nullopt) {
  Invocation inv;
  inv.program = program;
  inv.argv = std::move(argv);
  inv.stdinData = input.value_or("");
  inv.env = {"LC_ALL=C"};
  const Outcome o = testing::runProgram(inv);
  EXPECT_EQ(o.exitStatus, 0) << inv.argv[0] << " failed: " << o.err;
  EXPECT_EQ(o.err, "");
  return o.out;
}

enum class Merge { kConcatenate, kFirstSeen, kSortMerge, kSortMergeUnique };

struct Case {
  const char* name;
  std::vector<std::string> options;
  Merge merge;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ComposeTest : public ::testing::TestWithParam<Case> {};

TEST_P(ComposeTest, PartsMergeIntoOneRunOverTheWhole) {
  const Case& c = GetParam();
  const std::string sort = onPath("sort"), awk = onPath("awk");
  ASSERT_NE(sort, "") << "no sort on PATH";
  ASSERT_NE(awk, "") << "no awk on PATH";
  const TempDir dir;

  std::string whole, concatenated;
  std::vector<std::string> partOutputs;
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    whole += kParts[i];
    std::vector<std::string> argv = {"netsift"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(dir.write("part" + std::to_string(i) + ".log", kParts[i]));
    const std::string out = outputOf(testing::netsiftPath(), argv);
    concatenated += out;
    partOutputs.push_back(dir.write("part" + std::to_string(i) + ".out", out));
  }
  std::vector<std::string> single = {"netsift"};
  single.insert(single.end(), c.options.begin(), c.options.end());
  single.push_back(dir.write("whole.log", whole));
  const std::string expected = outputOf(testing::netsiftPath(), single);
  ASSERT_NE(expected, "") << "the fixture must hold entries";

  std::string merged;
  switch (c.merge) {
    case Merge::kConcatenate:
      merged = concatenated;
      break;
    case Merge::kFirstSeen:
      merged = outputOf(awk, {"awk", "!seen[$0]++"}, concatenated);
      break;
    case Merge::kSortMerge:
    case Merge::kSortMergeUnique: {
      std::vector<std::string> argv = {"sort", "-m"};
      if (c.merge == Merge::kSortMergeUnique) argv.emplace_back("-u");
      argv.insert(argv.end(), partOutputs.begin(), partOutputs.end());
      merged = outputOf(sort, argv);
      break;
    }
  }
  EXPECT_EQ(merged, expected) << "merged parts:\n" << merged << "one run:\n" << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ComposeTest,
    ::testing::Values(Case{"Plain", {}, Merge::kConcatenate},
                      Case{"FirstSeen", {"-u"}, Merge::kFirstSeen},
                      Case{"Sorted", {"-s"}, Merge::kSortMerge},
                      Case{"SortedUnique", {"-s", "-u"}, Merge::kSortMergeUnique},
                      Case{"MacPlain", {"-m"}, Merge::kConcatenate},
                      Case{"MacFirstSeen", {"-m", "-u"}, Merge::kFirstSeen},
                      Case{"MacSorted", {"-m", "-s"}, Merge::kSortMerge},
                      Case{"MacSortedUnique", {"-m", "-s", "-u"}, Merge::kSortMergeUnique}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace netsift
