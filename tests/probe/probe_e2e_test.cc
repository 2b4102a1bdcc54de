// netsift's -p and -r, run as a user would, with fake ping, arping and host
// first on PATH: exact standard output, nothing on standard error, status 0,
// and the exact runs the fakes saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_probes.h"
#include "support/netsift_binary.h"
#include "support/run_program.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;
using probe_testing::FakeRun;
using Argvs = std::vector<std::vector<std::string>>;

// One run of netsift: its options, its standard input, the rules for the fakes, and what must come
// out. The expected runs are kept sorted because probes overlap, so the order in which the fakes
// log them is not fixed; sortedRuns() brings the log into the same order before the two are
// compared.
struct Case {
  const char* name;
  std::vector<std::string> options;
  const char* input;
  const char* rules;
  std::string out;
  Argvs runs;  // sorted
};

// Reply texts of the fake host: "<addr>.in-addr.arpa domain name pointer NAME".
#define HOST_ANSWER(name) "out=x.in-addr.arpa\\sdomain\\sname\\spointer\\s" name "\\n"

const Case kCases[] = {
    {"PingKeepsAnsweringEntriesSortedAndUnique",
     {"-p"},
     "127.0.0.3 127.0.0.1 127.0.0.2 127.0.0.1 127.0.0.4 127.0.0.5\n",
     "ping 127.0.0.1 sleep=300 exit=0\n"  // finishes last, printed first
     "ping 127.0.0.2 exit=1\n"
     "ping 127.0.0.3 exit=0\n"
     "ping 127.0.0.4 signal=9\n"
     "ping 127.0.0.5 out=noise err=noise exit=0\n",
     "127.0.0.1\n127.0.0.3\n127.0.0.5\n",
     {{"ping", "-c", "1", "-w", "1", "127.0.0.1"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.2"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.3"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.4"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.5"}}},
    {"PingNothingAnswers",
     {"-p"},
     "127.0.0.1 127.0.0.2\n",
     "ping * exit=1\n",
     "",
     {{"ping", "-c", "1", "-w", "1", "127.0.0.1"}, {"ping", "-c", "1", "-w", "1", "127.0.0.2"}}},
    {"ResolveInEntryOrderWhenTheLastFinishesFirst",
     {"-r"},
     "127.0.0.9 127.0.0.1 127.0.0.9 127.0.0.2\n",
     "host 127.0.0.9 sleep=300 " HOST_ANSWER(
         "nine.example.") "\n"
                          "host 127.0.0.1 " HOST_ANSWER(
                              "localhost.") "\n"
                                            "host 127.0.0.2 "
                                            "out=Host\\s2.0.0.127.in-addr.arpa\\snot\\sfound\\n "
                                            "exit=1\n",
     "127.0.0.9  nine.example.\n127.0.0.1  localhost.\n127.0.0.9  nine.example.\n127.0.0.2\n",
     {{"host", "127.0.0.1"}, {"host", "127.0.0.2"}, {"host", "127.0.0.9"}, {"host", "127.0.0.9"}}},
    {"ResolveNameRules",
     {"-r"},
     "127.0.0.1 127.0.0.2 127.0.0.3 127.0.0.4\n",
     "host 127.0.0.1 out=pointer\\s\\stwo-spaces\\npointer\\sSecond.\n"
     "host 127.0.0.2 out=POINTER\\sUPPER\\nPointer\\sother\n"
     "host 127.0.0.3 out=pointer\\vvtab\n"
     "host 127.0.0.4 err=pointer\\sfrom-stderr\\n\n",
     "127.0.0.1  Second.\n127.0.0.2  UPPER\n127.0.0.3\n127.0.0.4  from-stderr\n",
     {{"host", "127.0.0.1"}, {"host", "127.0.0.2"}, {"host", "127.0.0.3"}, {"host", "127.0.0.4"}}},
    {"PingThenResolveTheKeptEntries",
     {"-p", "-r"},
     "127.0.0.3 127.0.0.2 127.0.0.1\n",
     "ping 127.0.0.2 exit=1\nping * exit=0\n"
     "host 127.0.0.1 " HOST_ANSWER("localhost.") "\nhost * exit=1\n",
     "127.0.0.1  localhost.\n127.0.0.3\n",
     {{"host", "127.0.0.1"},
      {"host", "127.0.0.3"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.1"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.2"},
      {"ping", "-c", "1", "-w", "1", "127.0.0.3"}}},
    {"MacPingUsesArping",
     {"-m", "-p"},
     "00:11:22:33:44:55 aa-bb-cc-dd-ee-ff 00:11:22:33:44:55\n",
     "arping 00:11:22:33:44:55 exit=0\narping * exit=1\n",
     "00:11:22:33:44:55\n",
     {{"arping", "-c", "1", "-w", "5000000", "00:11:22:33:44:55"},
      {"arping", "-c", "1", "-w", "5000000", "aa-bb-cc-dd-ee-ff"}}},
    {"MacPingKeepsSortedOrderWhenProbesFinishInReverse",
     {"-m", "-p"},
     "00:11:22:33:44:55 00-11-22-33-44-55 0011.2233.4455\n",
     "arping 00-11-22-33-44-55 sleep=500 exit=0\n"  // sorts first, finishes last
     "arping 0011.2233.4455 sleep=250 exit=0\n"
     "arping 00:11:22:33:44:55 exit=0\n",
     "00-11-22-33-44-55\n0011.2233.4455\n00:11:22:33:44:55\n",
     {{"arping", "-c", "1", "-w", "5000000", "00-11-22-33-44-55"},
      {"arping", "-c", "1", "-w", "5000000", "0011.2233.4455"},
      {"arping", "-c", "1", "-w", "5000000", "00:11:22:33:44:55"}}},
    {"MacResolveResultsBackToBack",
     {"-m", "-r"},
     "00:00:00:00:00:01 00:00:00:00:00:02 00:00:00:00:00:03 00:00:00:00:00:04\n",
     // 01: answers in two lines, stderr mixed in; 02: quiet probe fails;
     // 03: answer without a final line break; 04: second run fails.
     "arping 00:00:00:00:00:02 first=-q exit=1\n"
     "arping * first=-q exit=0\n"
     "arping 00:00:00:00:00:01 sleep=300 out=ARPING\\s%t\\n err=warn\\n out=reply\\n\n"
     "arping 00:00:00:00:00:03 out=no-break\n"
     "arping 00:00:00:00:00:04 out=lost exit=1\n",
     "ARPING 00:00:00:00:00:01\nwarn\nreply\n00:00:00:00:00:02\nno-break00:00:00:00:00:04\n",
     {{"arping", "-c", "1", "00:00:00:00:00:01"},
      {"arping", "-c", "1", "00:00:00:00:00:03"},
      {"arping", "-c", "1", "00:00:00:00:00:04"},
      {"arping", "-q", "-c", "1", "-w", "5000000", "00:00:00:00:00:01"},
      {"arping", "-q", "-c", "1", "-w", "5000000", "00:00:00:00:00:02"},
      {"arping", "-q", "-c", "1", "-w", "5000000", "00:00:00:00:00:03"},
      {"arping", "-q", "-c", "1", "-w", "5000000", "00:00:00:00:00:04"}}},
};

class ProbeE2eTest : public ::testing::TestWithParam<Case> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Besides collecting the argument vectors, this checks for each run that the probe had the null
// device as standard input and just descriptors 0, 1 and 2 open, so a descriptor leaked by netsift
// into a child fails the test. The last argument, the probed address, labels a failure.
Argvs sortedRuns(const FakeProbes& fakes) {
  Argvs out;
  for (const FakeRun& r : fakes.runs()) {
    EXPECT_EQ(r.stdinKind, "null") << r.argv.back();
    EXPECT_EQ(r.fds, "0,1,2") << r.argv.back();
    out.push_back(r.argv);
  }
  std::sort(out.begin(), out.end());
  return out;
}

testing::Outcome runNetsift(const FakeProbes& fakes, const std::vector<std::string>& options,
                            const std::string& input,
                            const std::vector<std::string>& extraEnv = {}) {
  testing::Invocation inv;
  inv.program = testing::netsiftPath();
  inv.argv = {"netsift"};
  inv.argv.insert(inv.argv.end(), options.begin(), options.end());
  inv.stdinData = input;
  // Puts the directory of fakes on PATH and tells them where their rules and log are.
  inv.env = fakes.env();
  inv.env.insert(inv.env.end(), extraEnv.begin(), extraEnv.end());
  return testing::runProgram(inv);
}

TEST_P(ProbeE2eTest, Output) {
  const Case& c = GetParam();
  // Has to live until the log has been read below, as it owns the temporary directory that holds
  // it.
  FakeProbes fakes(c.rules);
  const testing::Outcome got = runNetsift(fakes, c.options, c.input);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exitStatus, 0);
  // Read only after netsift has ended. Duplicates stay in the sorted list, so a probe that is run
  // once too often fails here even when the output is right.
  EXPECT_EQ(sortedRuns(fakes), c.runs);
}

// The generator makes each Case::name part of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeE2eTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Programs that cannot be found, or only under a relative PATH element, are
// never run: -p keeps nothing, -r gives the fallbacks, and nothing is said.
TEST(ProbeE2eFallbacks, ProgramsNotFound) {
  // The rule matches whatever is run and makes it succeed with a name, so a fake started by
  // mistake would also show in the output: -p would keep its entry and -r would print "name"
  // beside it.
  FakeProbes fakes("* * exit=0 out=pointer\\sname\n");
  // In the last three rows the working directory is chosen so that the relative element does lead
  // to the fakes: an empty element and "." mean binDir() itself, and "bin" under dir() is binDir()
  // again. A search that followed such elements would find and run them.
  const struct {
    const char* what;
    std::string path;  // PATH value; "" = unset
    std::string cwd;
  } paths[] = {
      {"unset", "", ""},
      {"empty", "PATH=", ""},
      {"no such directory", "PATH=/nonexistent", ""},
      {"current directory", "PATH=:/nonexistent", fakes.binDir()},
      {"dot", "PATH=.", fakes.binDir()},
      {"relative", "PATH=bin", fakes.dir()},
  };
  for (const auto& p : paths) {
    // An entry without '=' stands for removing the variable, which differs from "PATH=", where it
    // is set but empty.
    const std::vector<std::string> env = {p.path.empty() ? "PATH" : p.path};
    struct Run {
      std::vector<std::string> options;
      const char* input;
      const char* out;
    } const runs[] = {
        {{"-p"}, "127.0.0.1\n", ""},
        {{"-r"}, "127.0.0.2 127.0.0.1\n", "127.0.0.2\n127.0.0.1\n"},
        {{"-m", "-p"}, "00:11:22:33:44:55\n", ""},
        {{"-m", "-r"},
         "00:11:22:33:44:55 00:11:22:33:44:66\n",
         "00:11:22:33:44:55\n00:11:22:33:44:66\n"},
    };
    for (const Run& r : runs) {
      testing::Invocation inv;
      inv.program = testing::netsiftPath();
      inv.argv = {"netsift"};
      inv.argv.insert(inv.argv.end(), r.options.begin(), r.options.end());
      inv.stdinData = r.input;
      inv.env = fakes.env();
      // Goes after fakes.env(), whose own PATH names binDir(); the test relies on the later entry
      // winning.
      inv.env.insert(inv.env.end(), env.begin(), env.end());
      inv.cwd = p.cwd;
      const testing::Outcome got = testing::runProgram(inv);
      EXPECT_EQ(got.out, r.out) << p.what << " " << r.options.back();
      EXPECT_EQ(got.err, "") << p.what;
      EXPECT_EQ(got.exitStatus, 0) << p.what;
    }
  }
  // One check covers all 24 runs (6 PATH values by 4 modes), since they share one log. A log that
  // was never created also reads as no runs.
  EXPECT_TRUE(fakes.runs().empty());
}

// Started with SIGCHLD ignored (a disposition children inherit), netsift
// still learns how its probes ended.
TEST(ProbeE2eConditions, IgnoredChildSignal) {
  FakeProbes fakes("ping 127.0.0.2 exit=1\nping * exit=0\nhost * out=pointer\\sh%t\n");
  testing::Invocation inv;
  inv.program = LIMIT_WRAPPER;
  // The wrapper reads its options up to the first argument without "--", then executes that path
  // with the rest. Ignored signals stay ignored across exec, so netsift starts with the
  // disposition set here.
  inv.argv = {LIMIT_WRAPPER, "--ignore-sigchld", testing::netsiftPath(), "-p", "-r"};
  inv.stdinData = "127.0.0.1 127.0.0.2 127.0.0.3\n";
  inv.env = fakes.env();
  const testing::Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.out, "127.0.0.1  h127.0.0.1\n127.0.0.3  h127.0.0.3\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exitStatus, 0);
}

// netsift raises its soft descriptor limit to watch many children at once;
// the children get the caller's limit back, not the raised one.
TEST(ProbeE2eConditions, ChildrenGetTheCallersDescriptorLimit) {
  // The fake reads its limit after a pause: netsift sets it just after the
  // child has started.
  FakeProbes fakes("host * sleep=100 out=pointer\\s nofile\n");
  std::string input, want;
  for (int i = 1; i <= 300; ++i) {
    const std::string entry = "127.0.1." + std::to_string(i % 250) + "\n";
    input += entry;
    // Drops the line break from the entry and adds the two-space separator and the limit that the
    // fake reports as the name. A child that kept the raised limit would report another number.
    want += entry.substr(0, entry.size() - 1) + "  256\n";
  }
  testing::Invocation inv;
  inv.program = LIMIT_WRAPPER;
  // Lowers only the soft limit. With --nofile the hard limit would drop to 256 as well, and an
  // unprivileged netsift could not raise its own.
  inv.argv = {LIMIT_WRAPPER, "--nofile-soft=256", testing::netsiftPath(), "-r"};
  inv.stdinData = input;
  inv.env = fakes.env();
  const testing::Outcome got = testing::runProgram(inv);
  // Compared as a bool so that a mismatch prints the first 200 bytes rather than two texts of 300
  // lines.
  EXPECT_TRUE(got.out == want) << got.out.substr(0, 200);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exitStatus, 0);
}

}  // namespace
}  // namespace netsift
