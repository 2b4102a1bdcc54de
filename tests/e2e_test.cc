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

// Each test starts the built program as a child through runProgram and compares what comes back
// with text written out beforehand. Most tests are rows of a table: cases() lists them, the
// instantiation turns each row into a named test, and the one test body creates the row's files in
// a fresh directory, runs there and checks both streams and the status. The remaining tests change
// where standard output goes, or feed enough data to show lost or reordered entries. They share no
// changing state, only constants, so they can run in any order.
const std::string kUsage = testing::expectedUsage("netsift");

// One run and what it must produce. Every member has a default, so a row can name just the members
// it needs. Designated initialisers must follow the order of declaration, so moving a member here
// breaks the rows that name it.
struct Case {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name = "";
  // argv[0] is only the text the program sees as its own name; the binary that runs is set apart
  // from it. UsageNamesArgv0 depends on this to get another path into the usage text.
  std::vector<std::string> argv = {};  // argv[0] included
  // An empty string is an open input that ends at once, while nullopt is what the ClosedStdin row
  // uses to make reading fail with a bad descriptor. The two must not be merged.
  std::optional<std::string> stdinData = std::nullopt;
  // Keys are relative names, and the same words appear in argv and in error messages. Names such
  // as "-s" are deliberate: they show whether a word was taken as an option or as a file.
  std::map<std::string, std::string> files = {};  // created in the working directory
  std::string out = "";
  std::string err = "";
  int status = 0;
};

// Keeps gtest from dumping the case's bytes into every test name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kMixed = "9.9.9.9 x 10.0.0.1, 1.1.1.10;9.9.9.9 10.0.0.1\n";

std::vector<Case> cases() {
  return {
      // Command line: errors and help end the run before any input is read.
      {.name = "NoArgumentsEmptyInput",
       .argv = {"netsift"},
       .stdinData = "",
       .out = "",
       .err = "",
       .status = 0},
      {.name = "UndefinedOption",
       .argv = {"netsift", "-x"},
       .stdinData = "1.2.3.4",
       .out = "",
       .err = "flag provided but not defined: -x\n" + kUsage,
       .status = 2},
      {.name = "LettersAreNotSplit",
       .argv = {"netsift", "-us"},
       .stdinData = "1.2.3.4",
       .out = "",
       .err = "flag provided but not defined: -us\n" + kUsage,
       .status = 2},
      {.name = "ErrorBeforeHelp",
       .argv = {"netsift", "-x", "-h"},
       .stdinData = "",
       .out = "",
       .err = "flag provided but not defined: -x\n" + kUsage,
       .status = 2},
      {.name = "HelpBeforeError",
       .argv = {"netsift", "-h", "-x"},
       .stdinData = "1.2.3.4",
       .out = "",
       .err = kUsage,
       .status = 0},
      {.name = "HelpWithValue",
       .argv = {"netsift", "-h=1"},
       .stdinData = "1.2.3.4",
       .out = "",
       .err = kUsage,
       .status = 0},
      {.name = "LongHelp",
       .argv = {"netsift", "--help"},
       .stdinData = "1.2.3.4",
       .out = "",
       .err = kUsage,
       .status = 0},
      {.name = "UsageNamesArgv0",
       .argv = {"/usr/local/bin/netsift", "-help"},
       .stdinData = "",
       .out = "",
       .err = testing::expectedUsage("/usr/local/bin/netsift"),
       .status = 0},
      {.name = "EmptyBooleanValue",
       .argv = {"netsift", "-u="},
       .stdinData = "",
       .out = "",
       .err = "invalid boolean value \"\" for -u: parse error\n" + kUsage,
       .status = 2},
      {.name = "QuotedBooleanValue",
       .argv = {"netsift", "--s=y\"es\x01\xff"},
       .stdinData = "",
       .out = "",
       .err = "invalid boolean value \"y\\\"es\\x01\\xff\" for -s: parse error\n" + kUsage,
       .status = 2},
      {.name = "BadFlagSyntax",
       .argv = {"netsift", "---x"},
       .stdinData = "",
       .out = "",
       .err = "bad flag syntax: ---x\n" + kUsage,
       .status = 2},
      {.name = "MissingFileArgument",
       .argv = {"netsift", "-f"},
       .stdinData = "",
       .out = "",
       .err = "flag needs an argument: -f\n" + kUsage,
       .status = 2},

      // The list operations and their order.
      {.name = "InputOrderByDefault",
       .argv = {"netsift"},
       .stdinData = kMixed,
       .out = "9.9.9.9\n10.0.0.1\n1.1.1.10\n9.9.9.9\n10.0.0.1\n",
       .err = "",
       .status = 0},
      {.name = "SortKeepsRepeats",
       .argv = {"netsift", "-s"},
       .stdinData = kMixed,
       .out = "1.1.1.10\n10.0.0.1\n10.0.0.1\n9.9.9.9\n9.9.9.9\n",
       .err = "",
       .status = 0},
      {.name = "UniqueAloneKeepsFirstAppearance",
       .argv = {"netsift", "-u"},
       .stdinData = kMixed,
       .out = "9.9.9.9\n10.0.0.1\n1.1.1.10\n",
       .err = "",
       .status = 0},
      {.name = "SortThenUnique",
       .argv = {"netsift", "-u", "-s"},
       .stdinData = kMixed,
       .out = "1.1.1.10\n10.0.0.1\n9.9.9.9\n",
       .err = "",
       .status = 0},
      {.name = "LastOccurrenceWins",
       .argv = {"netsift", "-s=false", "--s"},
       .stdinData = kMixed,
       .out = "1.1.1.10\n10.0.0.1\n10.0.0.1\n9.9.9.9\n9.9.9.9\n",
       .err = "",
       .status = 0},
      {.name = "FalseValue",
       .argv = {"netsift", "-s=F"},
       .stdinData = kMixed,
       .out = "9.9.9.9\n10.0.0.1\n1.1.1.10\n9.9.9.9\n10.0.0.1\n",
       .err = "",
       .status = 0},
      {.name = "MacMode",
       .argv = {"netsift", "-m"},
       .stdinData = "1.2.3.4 AA:BB:CC:DD:EE:FF aa-bb-cc-dd-ee-ff aabb.ccdd.eeff\n",
       .out = "AA:BB:CC:DD:EE:FF\naa-bb-cc-dd-ee-ff\naabb.ccdd.eeff\n",
       .err = "",
       .status = 0},
      {.name = "MacTextInIpv4Mode",
       .argv = {"netsift"},
       .stdinData = "aa:bb:cc:dd:ee:ff\n",
       .out = "",
       .err = "",
       .status = 0},
      {.name = "BinaryInput",
       .argv = {"netsift"},
       .stdinData = std::string("\0"
                                "1.2.3.4\xff\xfe"
                                "5.6.7.8\0\x80"
                                "9.8.7.6",
                                26),
       .out = "1.2.3.4\n5.6.7.8\n9.8.7.6\n",
       .err = "",
       .status = 0},

      // Which words are input files.
      {.name = "OptionAfterFileIsAFile",
       .argv = {"netsift", "a.log", "-s"},
       .stdinData = "7.7.7.7",
       .files = {{"a.log", "2.2.2.2 1.1.1.1"}},
       .out = "2.2.2.2\n1.1.1.1\n",
       .err = "Error reading file -s: open -s: no such file or directory\n",
       .status = 0},
      {.name = "BooleanTakesNoNextWord",
       .argv = {"netsift", "-u", "true"},
       .stdinData = "",
       .files = {{"true", "3.3.3.3 3.3.3.3"}},
       .out = "3.3.3.3\n",
       .err = "",
       .status = 0},
      {.name = "DoubleDashEndsOptions",
       .argv = {"netsift", "--", "-s"},
       .stdinData = "",
       .files = {{"-s", "2.2.2.2 1.1.1.1"}},
       .out = "2.2.2.2\n1.1.1.1\n",
       .err = "",
       .status = 0},
      {.name = "FileArgumentTakesAnything",
       .argv = {"netsift", "-f", "-u"},
       .stdinData = "",
       .files = {{"-u", "2.2.2.2 2.2.2.2"}},
       .out = "2.2.2.2\n2.2.2.2\n",
       .err = "",
       .status = 0},
      {.name = "EmptyFileValueReadsStdin",
       .argv = {"netsift", "-f="},
       .stdinData = "4.4.4.4",
       .out = "4.4.4.4\n",
       .err = "",
       .status = 0},
      {.name = "EmptyFileArgumentReadsStdin",
       .argv = {"netsift", "-f", ""},
       .stdinData = "4.4.4.4",
       .out = "4.4.4.4\n",
       .err = "",
       .status = 0},
      {.name = "DashIsAFileName",
       .argv = {"netsift", "-"},
       .stdinData = "4.4.4.4",
       .out = "",
       .err = "Error reading file -: open -: no such file or directory\n",
       .status = 0},

      // Input sources.
      {.name = "FileOptionWinsOverListedNames",
       .argv = {"netsift", "-f", "in", "missing"},
       .stdinData = "9.9.9.9",
       .files = {{"in", "1.2.3.4"}},
       .out = "1.2.3.4\n",
       .err = "",
       .status = 0},
      {.name = "FileOptionMissing",
       .argv = {"netsift", "-f", "nope"},
       .stdinData = "9.9.9.9",
       .out = "",
       .err = "Error reading file nope: open nope: no such file or directory\n",
       .status = 1},
      {.name = "FileOptionDirectory",
       .argv = {"netsift", "-f", "/tmp"},
       .stdinData = "",
       .out = "",
       .err = "Error reading file /tmp: read /tmp: is a directory\n",
       .status = 1},
      {.name = "ListedFilesEachEndALine",
       .argv = {"netsift", "a", "b", "a"},
       .stdinData = "",
       .files = {{"a", "1.2.3."}, {"b", "4 5.6.7.8"}},
       .out = "5.6.7.8\n",
       .err = "",
       .status = 0},
      {.name = "ListedDirectoryIsSkipped",
       .argv = {"netsift", "/tmp", "a"},
       .stdinData = "",
       .files = {{"a", "1.2.3.4"}},
       .out = "1.2.3.4\n",
       .err = "Error reading file /tmp: read /tmp: is a directory\n",
       .status = 0},
      {.name = "NoListedFileReadable",
       .argv = {"netsift", "x", "y"},
       .stdinData = "1.1.1.1",
       .out = "",
       .err = "Error reading file x: open x: no such file or directory\n"
              "Error reading file y: open y: no such file or directory\n",
       .status = 0},
      {.name = "ClosedStdin",
       .argv = {"netsift"},
       .stdinData = std::nullopt,
       .out = "",
       .err = "Error reading stdin: read /dev/stdin: bad file descriptor\n",
       .status = 1},

      // Probing with no probe program to be found drops everything quietly;
      // resolving falls back to the bare entries.
      {.name = "PingableWithoutPing",
       .argv = {"netsift", "-p"},
       .stdinData = "127.0.0.2 127.0.0.1",
       .out = "",
       .err = "",
       .status = 0},
      {.name = "ResolveWithoutHost",
       .argv = {"netsift", "-r", "-u"},
       .stdinData = "127.0.0.2 127.0.0.1 127.0.0.2",
       .out = "127.0.0.2\n127.0.0.1\n",
       .err = "",
       .status = 0},
      // Sorted lookups take the sorted lines, repeats kept as -s keeps them.
      {.name = "ResolveSortedKeepsRepeats",
       .argv = {"netsift", "-s", "-r"},
       .stdinData = "127.0.0.2 127.0.0.1 127.0.0.2 127.0.0.10",
       .out = "127.0.0.1\n127.0.0.10\n127.0.0.2\n127.0.0.2\n",
       .err = "",
       .status = 0},
      {.name = "ResolveSortedOnce",
       .argv = {"netsift", "-s", "-u", "-r"},
       .stdinData = "127.0.0.2 127.0.0.1 127.0.0.2 127.0.0.10",
       .out = "127.0.0.1\n127.0.0.10\n127.0.0.2\n",
       .err = "",
       .status = 0},
      {.name = "ResolveMacWithoutArping",
       .argv = {"netsift", "-r", "-m"},
       .stdinData = "aa:bb:cc:dd:ee:ff 0011.2233.4455",
       .out = "aa:bb:cc:dd:ee:ff\n0011.2233.4455\n",
       .err = "",
       .status = 0},
  };
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

// Runs one row. The directory is declared first so that it still exists while the child works in
// it.
TEST_P(EndToEnd, Matches) {
  const Case& c = GetParam();
  TempDir dir;
  for (const auto& [name, content] : c.files) dir.write(name, content);
  Invocation inv;
  inv.program = testing::netsiftPath();
  inv.argv = c.argv;
  inv.stdinData = c.stdinData;
  inv.cwd = dir.path();
  // PATH names a directory that no row creates, so ping, host and arping are not found even on a
  // machine that has them. The -p and -r rows depend on this for the same result everywhere.
  inv.env = {"PATH=" + dir.path() + "/no-such-dir"};
  const Outcome got = testing::runProgram(inv);
  // These are EXPECT rather than ASSERT so that one failing row shows its output, messages and
  // status together.
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.exitStatus, c.status);
}

// Names come out as Cases/EndToEnd.Matches/SortThenUnique, which lets a single row be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// The common start for tests of standard output: no options, so the input's addresses are printed
// in order. Callers then alter only where the output goes.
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
  // Opening this device succeeds and writing data to it fails with "no space left", so the failure
  // appears only when the entry is written out.
  inv.stdoutPath = "/dev/full";
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.err, "Error writing stdout: write /dev/stdout: no space left on device\n");
  EXPECT_EQ(got.exitStatus, 1);
}

// Here the child has no usable descriptor 1 at all. The message keeps the same form as for a full
// device and differs only in the system's reason.
TEST(Output, ClosedStdoutIsAnError) {
  Invocation inv = withInput("1.2.3.4\n");
  inv.closeStdout = true;
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.err, "Error writing stdout: write /dev/stdout: bad file descriptor\n");
  EXPECT_EQ(got.exitStatus, 1);
}

// The input holds no entry, so there is nothing to print. A device that refuses data must then not
// turn an empty result into a failure.
TEST(Output, NothingToWriteIsNoError) {
  Invocation inv = withInput("no addresses\n");
  inv.stdoutPath = "/dev/full";
  const Outcome got = testing::runProgram(inv);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exitStatus, 0);
}

TEST(Output, BrokenPipeEndsBySignalWithoutMessage) {
  int fds[2];
  // An assertion, because without a pipe the two descriptors hold no usable values. Close-on-exec
  // keeps both ends from passing to a child by accident; the write end is handed over on purpose
  // through stdoutFd.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);  // the reader is gone before the first write
  Invocation inv = withInput("1.2.3.4\n");
  inv.stdoutFd = fds[1];
  const Outcome got = testing::runProgram(inv);
  close(fds[1]);
  // Writing to a pipe without readers raises SIGPIPE, whose default action ends the process. Were
  // the signal ignored in the child, the write would fail with an error instead, so this also
  // checks that the default action is in force.
  EXPECT_EQ(got.signal, SIGPIPE);
  EXPECT_EQ(got.err, "");
}

// Much more output than one buffer: every entry arrives, in order.
TEST(Output, LargeOutputIsComplete) {
  std::string input, expected;
  // All 200000 addresses differ: the first two varying parts repeat after 65536 steps and the last
  // after 7, so together only after 458752. A lost, doubled or swapped entry therefore changes the
  // output. For i = 1000 the address is 10.232.3.6. At nine bytes or more a line, the output
  // exceeds 1.8 million bytes.
  for (int i = 0; i < 200000; ++i) {
    std::string ip = "10." + std::to_string(i % 256) + "." + std::to_string(i / 256 % 256) + "." +
                     std::to_string(i % 7);
    input += "host " + ip + " seen\n";
    expected += ip + "\n";
  }
  const Outcome got = testing::runProgram(withInput(input));
  EXPECT_EQ(got.exitStatus, 0);
  // Compared as a boolean, so that a mismatch prints a size and not megabytes of text.
  EXPECT_TRUE(got.out == expected) << "output differs (" << got.out.size() << " bytes)";
}

// Plain output of files large enough to be read in pieces, from -f and
// listed files (with one that fails between them), and of the same bytes
// piped to standard input (read ahead): every entry, in input order, each
// file's pieces joined in order.
TEST(Output, LargeFilesInPiecesPrintEveryEntryInOrder) {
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
