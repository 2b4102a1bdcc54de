// The built binary as a filter on a live stream: what it prints while its
// input is still open, the order of its messages and output, and a run
// whose output goes into one of its own inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/netsift_binary.h"
#include "support/temp_dir.h"

extern char** environ;

namespace netsift {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

// netsift with pipes as its standard input and output (and standard error
// on the output pipe too, with `errorsOnOutput`).
class Filter {
 public:
  Filter(const std::vector<std::string>& args, const std::string& cwd = ".",
         bool errorsOnOutput = false) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errorsOnOutput) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv{"netsift"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string path = testing::netsiftPath();
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, cargv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Filter() {
    closeInput();
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void write(const std::string& bytes) {
    EXPECT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // What arrives on the output within `wait`, up to `want` bytes.
  std::string read(std::size_t want, std::chrono::milliseconds wait) {
    std::string got;
    const auto until = Clock::now() + wait;
    while (got.size() < want) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) break;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, std::min(sizeof buffer, want - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // The exit status, once the input is closed.
  int status() {
    closeInput();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

constexpr std::chrono::milliseconds kLongWait{10000};

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each entry comes out as soon as the line that holds it has come in, while
// the input is still open; -u prints each entry the first time only.
TEST(Streaming, EachLineIsPrintedAsItArrives) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines, printed;  // printed after each line
  };
  const Case cases[] = {
      {{},
       {"a 10.0.0.1\n", "b 10.0.0.1 10.0.0.2\n", "c\n", "10.0.0.3 d\n"},
       {"10.0.0.1\n", "10.0.0.1\n10.0.0.2\n", "", "10.0.0.3\n"}},
      {{"-u"},
       {"a 10.0.0.1\n", "b 10.0.0.1 10.0.0.2\n", "c 10.0.0.2\n", "10.0.0.3 d\n"},
       {"10.0.0.1\n", "10.0.0.2\n", "", "10.0.0.3\n"}},
      {{"-m"},
       {"x aa:bb:cc:dd:ee:ff\n", "y aabb.ccdd.eeff z\n"},
       {"aa:bb:cc:dd:ee:ff\n", "aabb.ccdd.eeff\n"}},
      {{"-m", "-u"},
       {"x aa:bb:cc:dd:ee:ff\n", "aa:bb:cc:dd:ee:ff AA:BB:CC:DD:EE:FF\n"},
       {"aa:bb:cc:dd:ee:ff\n", "AA:BB:CC:DD:EE:FF\n"}},
  };
  for (const Case& c : cases) {
    Filter filter(c.args);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      filter.write(c.lines[i]);
      if (c.printed[i].empty()) continue;
      EXPECT_EQ(filter.read(c.printed[i].size(), kLongWait), c.printed[i]) << c.lines[i];
    }
    filter.closeInput();
    EXPECT_EQ(filter.read(1, kLongWait), "") << "nothing more at the end";
    EXPECT_EQ(filter.status(), 0);
  }
}

// An entry that the bytes so far decide is printed before netsift waits for
// more, whether a byte that cannot extend it decided it or its own last byte
// did; what the next bytes could still change comes at the end. Each text
// is written at once and a byte at a time, and the input stays open until
// the decided entries are back.
TEST(Streaming, EveryDecidedEntryIsPrintedBeforeAWait) {
  struct Case {
    std::string text, now, atEnd;
  };
  const Case ipv4[] = {
      {"from 10.0.0.1.", "10.0.0.1\n", ""},  // a full stop ends it
      {"x 1.2.3.456", "1.2.3.45\n", ""},     // no digit makes 45x an octet
      {"x 1.2.3.4..", "1.2.3.4\n", ""},
      {"1.2.3.255", "1.2.3.255\n", ""},  // three digits: none is longer
      {"1.2.3.001", "1.2.3.001\n", ""},
      {"1.2.3.4.5.6.7.8", "1.2.3.4\n", "5.6.7.8\n"},  // "5.6.7.89" may follow
  };
  const Case mac[] = {
      {"m aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff\n", ""},  // a MAC address is decided
      {"m AA-BB-CC-DD-EE-FF", "AA-BB-CC-DD-EE-FF\n", ""},  // at its last byte
      {"m aa:bb-cc:dd-ee:ff", "aa:bb-cc:dd-ee:ff\n", ""},
      {"m aabb.ccdd.eeff", "aabb.ccdd.eeff\n", ""},
      {"m aabb.ccdd.eeff.", "aabb.ccdd.eeff\n", ""},
      {"m aa:bb:cc:dd:ee:ff:", "aa:bb:cc:dd:ee:ff\n", ""},
  };
  const auto run = [](const std::vector<std::string>& args, const Case& c, bool byteByByte) {
    Filter filter(args);
    if (byteByByte) {
      for (const char b : c.text) filter.write(std::string(1, b));
    } else {
      filter.write(c.text);
    }
    EXPECT_EQ(filter.read(c.now.size(), kLongWait), c.now) << c.text << " " << byteByByte;
    filter.closeInput();
    EXPECT_EQ(filter.read(c.atEnd.size() + 1, kLongWait), c.atEnd) << c.text;
    EXPECT_EQ(filter.status(), 0);
  };
  for (const bool byteByByte : {false, true}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-u"}})
      for (const Case& c : ipv4) run(args, c, byteByByte);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-m"}, {"-m", "-u"}})
      for (const Case& c : mac) run(args, c, byteByByte);
  }
}

// An address the next bytes could still lengthen waits for them; sorted
// output waits for the end of the input.
TEST(Streaming, WhatIsNotDecidedYetWaits) {
  {
    Filter filter({});
    filter.write("x 10.0.0.1");
    EXPECT_EQ(filter.read(1, std::chrono::milliseconds(300)), "");
    filter.write("2\n");
    EXPECT_EQ(filter.read(10, kLongWait), "10.0.0.12\n");
    EXPECT_EQ(filter.status(), 0);
  }
  {
    Filter filter({"-s"});
    filter.write("10.0.0.2 10.0.0.1\n");
    EXPECT_EQ(filter.read(1, std::chrono::milliseconds(300)), "");
    filter.closeInput();
    EXPECT_EQ(filter.read(18, kLongWait), "10.0.0.1\n10.0.0.2\n");
    EXPECT_EQ(filter.status(), 0);
  }
}

// Listed files that cannot be read are reported before any entry is
// printed, whatever their place in the list; a FIFO is opened only at its
// turn.
TEST(Streaming, MessagesForUnreadableListedFilesComeFirst) {
  TempDir dir;
  dir.write("first", "a 1.1.1.1\n");
  dir.write("last", "b 2.2.2.2\n");
  ASSERT_EQ(::mkdir((dir.path() + "/adir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  Filter filter({"first", "missing", "fifo", "adir", "last"}, dir.path(), true);
  const std::string messages =
      "Error reading file missing: open missing: no such file or directory\n"
      "Error reading file adir: read adir: is a directory\n";
  EXPECT_EQ(filter.read(messages.size() + 8, kLongWait), messages + "1.1.1.1\n");
  // netsift now waits at the FIFO for a writer.
  const int fifo = ::open((dir.path() + "/fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(::write(fifo, "3.3.3.3\n", 8), 8);
  ::close(fifo);
  EXPECT_EQ(filter.read(16, kLongWait), "3.3.3.3\n2.2.2.2\n");
  EXPECT_EQ(filter.status(), 0);
}

// Output appended to a file that is also the input: the input is read to
// its end first, so the run ends and prints each entry once.
TEST(Streaming, OutputIntoAnInputFileEnds) {
  struct Case {
    std::vector<std::string> args;  // "log" is the file
    bool onStdin;
  };
  const Case cases[] = {
      {{"-f", "log"}, false}, {{"log"}, false}, {{"-u", "other", "log"}, false}, {{}, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string log = "a 10.0.0.1 b 10.0.0.2\nc 10.0.0.1\n";
    dir.write("log", log);
    dir.write("other", "");
    const std::string path = dir.path() + "/log";
    std::string command = "cd '" + dir.path() + "' && timeout 20 '" + testing::netsiftPath() + "'";
    for (const std::string& a : c.args) command += " '" + a + "'";
    command += c.onStdin ? " <log >>log" : " >>log";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string printed =
        c.args.size() == 3 ? "10.0.0.1\n10.0.0.2\n" : "10.0.0.1\n10.0.0.2\n10.0.0.1\n";
    EXPECT_EQ(contentOf(path), log + printed) << command;
  }
}

// More listed files than may be held open: those past the share are looked
// at, closed and opened again at their turn; every one is read, in order.
TEST(Streaming, MoreListedFilesThanDescriptorsToHold) {
  TempDir dir;
  std::string command =
      "cd '" + dir.path() + "' && prlimit --nofile=40 '" + testing::netsiftPath() + "'";
  std::string printed;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "f" + std::to_string(i);
    dir.write(name, "10.0.0." + std::to_string(i) + "\n");
    command += " " + name;
    printed += "10.0.0." + std::to_string(i) + "\n";
  }
  command += " >out 2>err";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(contentOf(dir.path() + "/out"), printed);
  EXPECT_EQ(contentOf(dir.path() + "/err"), "");
}

}  // namespace
}  // namespace netsift
