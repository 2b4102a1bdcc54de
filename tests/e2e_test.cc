// The built binary, run as a user would: argv, standard input, files and
// directories in, standard output, standard error and exit status compared
// byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_usage.h"
#include "support/netsift_binary.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace netsift {
namespace {

using testing::Invocation;
using testing::Outcome;
using testing::TempDir;

const std::string kUsage = testing::expectedUsage("netsift");

struct Case {
  const char* name;
  std::vector<std::string> argv;  // argv[0] included
  std::optional<std::string> stdinData;
  std::map<std::string, std::string> files;  // created in the working directory
  std::string out;
  std::string err;
  int status;
};

// Keeps gtest from dumping the case's bytes into every test name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kMixed = "9.9.9.9 x 10.0.0.1, 1.1.1.10;9.9.9.9 10.0.0.1\n";

std::vector<Case> cases() {
  return {
      // Command line: errors and help end the run before any input is read.
      {"NoArgumentsEmptyInput", {"netsift"}, "", {}, "", "", 0},
      {"UndefinedOption",
       {"netsift", "-x"},
       "1.2.3.4",
       {},
       "",
       "flag provided but not defined: -x\n" + kUsage,
       2},
      {"LettersAreNotSplit",
       {"netsift", "-us"},
       "1.2.3.4",
       {},
       "",
       "flag provided but not defined: -us\n" + kUsage,
       2},
      {"ErrorBeforeHelp",
       {"netsift", "-x", "-h"},
       "",
       {},
       "",
       "flag provided but not defined: -x\n" + kUsage,
       2},
      {"HelpBeforeError", {"netsift", "-h", "-x"}, "1.2.3.4", {}, "", kUsage, 0},
      {"HelpWithValue", {"netsift", "-h=1"}, "1.2.3.4", {}, "", kUsage, 0},
      {"LongHelp", {"netsift", "--help"}, "1.2.3.4", {}, "", kUsage, 0},
      {"UsageNamesArgv0",
       {"/usr/local/bin/netsift", "-help"},
       "",
       {},
       "",
       testing::expectedUsage("/usr/local/bin/netsift"),
       0},
      {"EmptyBooleanValue",
       {"netsift", "-u="},
       "",
       {},
       "",
       "invalid boolean value \"\" for -u: parse error\n" + kUsage,
       2},
      {"QuotedBooleanValue",
       {"netsift", "--s=y\"es\x01\xff"},
       "",
       {},
       "",
       "invalid boolean value \"y\\\"es\\x01\\xff\" for -s: parse error\n" + kUsage,
       2},
      {"BadFlagSyntax", {"netsift", "---x"}, "", {}, "", "bad flag syntax: ---x\n" + kUsage, 2},
      {"MissingFileArgument",
       {"netsift", "-f"},
       "",
       {},
       "",
       "flag needs an argument: -f\n" + kUsage,
       2},

      // The list operations and their order.
      {"InputOrderByDefault",
       {"netsift"},
       kMixed,
       {},
       "9.9.9.9\n10.0.0.1\n1.1.1.10\n9.9.9.9\n10.0.0.1\n",
       "",
       0},
      {"SortKeepsRepeats",
       {"netsift", "-s"},
       kMixed,
       {},
       "1.1.1.10\n10.0.0.1\n10.0.0.1\n9.9.9.9\n9.9.9.9\n",
       "",
       0},
      {"UniqueAloneKeepsFirstAppearance",
       {"netsift", "-u"},
       kMixed,
       {},
       "9.9.9.9\n10.0.0.1\n1.1.1.10\n",
       "",
       0},
      {"SortThenUnique",
       {"netsift", "-u", "-s"},
       kMixed,
       {},
       "1.1.1.10\n10.0.0.1\n9.9.9.9\n",
       "",
       0},
      {"LastOccurrenceWins",
       {"netsift", "-s=false", "--s"},
       kMixed,
       {},
       "1.1.1.10\n10.0.0.1\n10.0.0.1\n9.9.9.9\n9.9.9.9\n",
       "",
       0},
      {"FalseValue",
       {"netsift", "-s=F"},
       kMixed,
       {},
       "9.9.9.9\n10.0.0.1\n1.1.1.10\n9.9.9.9\n10.0.0.1\n",
       "",
       0},
      {"MacMode",
       {"netsift", "-m"},
       "1.2.3.4 AA:BB:CC:DD:EE:FF aa-bb-cc-dd-ee-ff aabb.ccdd.eeff\n",
       {},
       "AA:BB:CC:DD:EE:FF\naa-bb-cc-dd-ee-ff\naabb.ccdd.eeff\n",
       "",
       0},
      {"MacTextInIpv4Mode", {"netsift"}, "aa:bb:cc:dd:ee:ff\n", {}, "", "", 0},
      {"BinaryInput",
       {"netsift"},
       std::string("\0"
                   "1.2.3.4\xff\xfe"
                   "5.6.7.8\0\x80"
                   "9.8.7.6",
                   26),
       {},
       "1.2.3.4\n5.6.7.8\n9.8.7.6\n",
       "",
       0},

      // Which words are input files.
      {"OptionAfterFileIsAFile",
       {"netsift", "a.log", "-s"},
       "7.7.7.7",
       {{"a.log", "2.2.2.2 1.1.1.1"}},
       "2.2.2.2\n1.1.1.1\n",
       "Error reading file -s: open -s: no such file or directory\n",
       0},
      {"BooleanTakesNoNextWord",
       {"netsift", "-u", "true"},
       "",
       {{"true", "3.3.3.3 3.3.3.3"}},
       "3.3.3.3\n",
       "",
       0},
      {"DoubleDashEndsOptions",
       {"netsift", "--", "-s"},
       "",
       {{"-s", "2.2.2.2 1.1.1.1"}},
       "2.2.2.2\n1.1.1.1\n",
       "",
       0},
      {"FileArgumentTakesAnything",
       {"netsift", "-f", "-u"},
       "",
       {{"-u", "2.2.2.2 2.2.2.2"}},
       "2.2.2.2\n2.2.2.2\n",
       "",
       0},
      {"EmptyFileValueReadsStdin", {"netsift", "-f="}, "4.4.4.4", {}, "4.4.4.4\n", "", 0},
      {"EmptyFileArgumentReadsStdin", {"netsift", "-f", ""}, "4.4.4.4", {}, "4.4.4.4\n", "", 0},
      {"DashIsAFileName",
       {"netsift", "-"},
       "4.4.4.4",
       {},
       "",
       "Error reading file -: open -: no such file or directory\n",
       0},

      // Input sources.
      {"FileOptionWinsOverListedNames",
       {"netsift", "-f", "in", "missing"},
       "9.9.9.9",
       {{"in", "1.2.3.4"}},
       "1.2.3.4\n",
       "",
       0},
      {"FileOptionMissing",
       {"netsift", "-f", "nope"},
       "9.9.9.9",
       {},
       "",
       "Error reading file nope: open nope: no such file or directory\n",
       1},
      {"FileOptionDirectory",
       {"netsift", "-f", "/tmp"},
       "",
       {},
       "",
       "Error reading file /tmp: read /tmp: is a directory\n",
       1},
      {"ListedFilesEachEndALine",
       {"netsift", "a", "b", "a"},
       "",
       {{"a", "1.2.3."}, {"b", "4 5.6.7.8"}},
       "5.6.7.8\n",
       "",
       0},
      {"ListedDirectoryIsSkipped",
       {"netsift", "/tmp", "a"},
       "",
       {{"a", "1.2.3.4"}},
       "1.2.3.4\n",
       "Error reading file /tmp: read /tmp: is a directory\n",
       0},
      {"NoListedFileReadable",
       {"netsift", "x", "y"},
       "1.1.1.1",
       {},
       "",
       "Error reading file x: open x: no such file or directory\n"
       "Error reading file y: open y: no such file or directory\n",
       0},
      {"ClosedStdin",
       {"netsift"},
       std::nullopt,
       {},
       "",
       "Error reading stdin: read /dev/stdin: bad file descriptor\n",
       1},

      // Probing with no probe program to be found drops everything quietly;
      // resolving falls back to the bare entries.
      {"PingableWithoutPing", {"netsift", "-p"}, "127.0.0.2 127.0.0.1", {}, "", "", 0},
      {"ResolveWithoutHost",
       {"netsift", "-r", "-u"},
       "127.0.0.2 127.0.0.1 127.0.0.2",
       {},
       "127.0.0.2\n127.0.0.1\n",
       "",
       0},
      {"ResolveMacWithoutArping",
       {"netsift", "-r", "-m"},
       "aa:bb:cc:dd:ee:ff 0011.2233.4455",
       {},
       "aa:bb:cc:dd:ee:ff\n0011.2233.4455\n",
       "",
       0},
  };
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Matches) {
  const Case& c = GetParam();
  TempDir dir;
  for (const auto& [name, content] : c.files) dir.write(name, content);
  Invocation inv;
  inv.program = testing::netsiftPath();
  inv.argv = c.argv;
  inv.stdinData = c.stdinData;
  inv.cwd = dir.path();
  inv.env = {"PATH=" + dir.path() + "/no-such-dir"};
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.exitStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.name); });

Invocation withInput(std::string input) {
  Invocation inv;
  inv.program = testing::netsiftPath();
  inv.argv = {"netsift"};
  inv.stdinData = std::move(input);
  return inv;
}

// Output failures are reported, not swallowed: a script must be able to
// trust status 0.
TEST(Output, FullDeviceIsAnError) {
  Invocation inv = withInput("1.2.3.4\n");
  inv.stdoutPath = "/dev/full";
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.err, "Error writing stdout: write /dev/stdout: no space left on device\n");
  EXPECT_EQ(got.exitStatus, 1);
}

TEST(Output, ClosedStdoutIsAnError) {
  Invocation inv = withInput("1.2.3.4\n");
  inv.closeStdout = true;
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.err, "Error writing stdout: write /dev/stdout: bad file descriptor\n");
  EXPECT_EQ(got.exitStatus, 1);
}

TEST(Output, NothingToWriteIsNoError) {
  Invocation inv = withInput("no addresses\n");
  inv.stdoutPath = "/dev/full";
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exitStatus, 0);
}

TEST(Output, BrokenPipeEndsBySignalWithoutMessage) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);  // the reader is gone before the first write
  Invocation inv = withInput("1.2.3.4\n");
  inv.stdoutFd = fds[1];
  const Outcome got = testing::runProgram(inv);
  close(fds[1]);
  EXPECT_EQ(got.signal, SIGPIPE);
  EXPECT_EQ(got.err, "");
}

// Much more output than one buffer: every entry arrives, in order.
TEST(Output, LargeOutputIsComplete) {
  std::string input, expected;
  for (int i = 0; i < 200000; ++i) {
    std::string ip = "10." + std::to_string(i % 256) + "." + std::to_string(i / 256 % 256) + "." +
                     std::to_string(i % 7);
    input += "host " + ip + " seen\n";
    expected += ip + "\n";
  }
  const Outcome got = testing::runProgram(withInput(input));
  EXPECT_EQ(got.exitStatus, 0);
  EXPECT_TRUE(got.out == expected) << "output differs (" << got.out.size() << " bytes)";
}

// Plain output of files large enough to be read in sections, from -f and
// listed files (with one that fails between them), and of the same bytes
// piped to standard input (read ahead): every entry, in input order, each
// file's sections joined in order.
TEST(Output, LargeFilesInSectionsPrintEveryEntryInOrder) {
  TempDir dir;
  std::string big, bigOut;
  for (std::uint32_t i = 0; big.size() < (std::size_t{20} << 20); ++i) {
    const std::string ip = "10." + std::to_string(i >> 16 & 255) + "." +
                           std::to_string(i >> 8 & 255) + "." + std::to_string(i % 7 * 31);
    big += i % 3 == 0 ? ip + "\n" : "seen " + ip + " at 12:00\n";
    bigOut += ip + "\n";
  }
  dir.write("big", big);
  dir.write("small", "x 1.2.3.4");
  struct Run {
    std::vector<std::string> argv;
    std::optional<std::string> stdinData;
    std::string out, err;
  };
  const Run runs[] = {
      {{"netsift", "-f", "big"}, std::nullopt, bigOut, ""},
      {{"netsift", "big", "/tmp", "small", "big"},
       std::nullopt,
       bigOut + "1.2.3.4\n" + bigOut,
       "Error reading file /tmp: read /tmp: is a directory\n"},
      {{"netsift"}, big, bigOut, ""},
  };
  for (const Run& r : runs) {
    Invocation inv;
    inv.program = testing::netsiftPath();
    inv.argv = r.argv;
    inv.stdinData = r.stdinData;
    inv.cwd = dir.path();
    const Outcome got = testing::runProgram(inv);
    EXPECT_EQ(got.exitStatus, 0) << r.argv.size();
    EXPECT_EQ(got.err, r.err) << r.argv.size();
    EXPECT_TRUE(got.out == r.out) << r.argv.size() << ": output differs (" << got.out.size()
                                  << " bytes)";
  }
}

}  // namespace
}  // namespace netsift
