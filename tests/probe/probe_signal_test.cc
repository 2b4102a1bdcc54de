// netsift sent SIGINT, SIGTERM or SIGHUP while its probes run: it ends every
// child it started, reaps them, and dies by the signal it was sent. A signal
// its parent set to be ignored changes nothing.
//
// The test process makes itself a child subreaper, so that a child netsift
// leaves behind is handed to the test instead of to init, where it is easy
// to see (and to clean up).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_probes.h"
#include "support/environment.h"
#include "support/netsift_binary.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;
using Clock = std::chrono::steady_clock;

// Generous: only a hang runs into it.
constexpr std::chrono::seconds kPatience{20};

// A file under /proc, or "" once its process has gone (reads then fail with
// ESRCH, which file streams would throw).
std::string readProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return n < 0 ? std::string() : text;
}

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string text = readProcFile(std::string("/proc/") + e->d_name + "/stat");
    // "pid (comm) state ppid ...": comm may hold anything but ends at the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return out;
}

// True if `pid` has set signal `sig` to be ignored.
bool ignores(pid_t pid, int sig) {
  std::istringstream status(readProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1) & 1) != 0;
    }
  }
  return false;
}

bool waitUntil(const std::function<bool()>& done) {
  const Clock::time_point limit = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Starts `argv` with the fakes' environment, standard input from `inputPath`,
// standard output and error into files in the fakes' folder.
pid_t start(const FakeProbes& fakes, const std::vector<std::string>& argv,
            const std::string& inputPath) {
  const std::vector<std::string> env = testing::environmentWith(fakes.env());
  std::vector<char*> argp, envp;
  for (const std::string& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const std::string out = fakes.dir() + "/out", err = fakes.dir() + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << strerror(rc);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` to end (SIGKILL after kPatience); its wait status.
int waitForEnd(pid_t pid) {
  int status = 0;
  const Clock::time_point limit = Clock::now() + kPatience;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > limit) {
      ADD_FAILURE() << "still running after " << kPatience.count() << " s";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// Ends and reaps whatever was handed to this process; how many there were.
std::size_t removeLeftovers() {
  std::size_t n = 0;
  for (pid_t pid : childrenOf(getpid())) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++n;
  }
  return n;
}

// n different loopback addresses, or with `mac` made-up MAC addresses.
std::string writeEntries(const FakeProbes& fakes, std::size_t n, bool mac = false) {
  const std::string path = fakes.dir() + "/in";
  std::ofstream in(path);
  for (std::size_t i = 0; i < n; ++i) {
    if (mac) {
      char text[32];
      snprintf(text, sizeof text, "02:00:00:00:%02zx:%02zx\n", i / 256, i % 256);
      in << text;
    } else {
      in << "127.0." << i / 250 << "." << i % 250 + 1 << "\n";
    }
  }
  return path;
}

class ProbeSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    removeLeftovers();
  }
  void TearDown() override { removeLeftovers(); }
};

struct StopCase {
  const char* what;
  int sig;
  std::vector<std::string> options;
  const char* rules;
  std::size_t entries;
  enum Ready { kChildren, kChildrenIgnoringTerm, kGrandchildren } ready;
};

const StopCase kStopCases[] = {
    {"two probes, SIGTERM", SIGTERM, {"-p"}, "ping * sleep=30000\n", 2, StopCase::kChildren},
    {"300 probes, SIGINT", SIGINT, {"-p"}, "ping * sleep=30000\n", 300, StopCase::kChildren},
    {"300 probes, SIGHUP", SIGHUP, {"-p"}, "ping * sleep=30000\n", 300, StopCase::kChildren},
    {"300 lookups with output pending, SIGTERM",
     SIGTERM,
     {"-r"},
     "host * out=pointer\\sname sleep=30000\n",
     300,
     StopCase::kChildren},
    {"MAC probes, SIGINT", SIGINT, {"-m", "-r"}, "arping * sleep=30000\n", 40, StopCase::kChildren},
    // Ended by SIGKILL after the grace.
    {"probes that ignore SIGTERM, SIGHUP",
     SIGHUP,
     {"-p"},
     "ping * ignore=15 sleep=30000\n",
     20,
     StopCase::kChildrenIgnoringTerm},
    // The lookups have ended, but grandchildren hold their pipes open: netsift
    // must not wait for those.
    {"pipes held by grandchildren, SIGTERM",
     SIGTERM,
     {"-r"},
     "host * grandchild=30000\n",
     5,
     StopCase::kGrandchildren},
};

TEST_F(ProbeSignalTest, StopEndsEveryChildThenDiesByTheSignal) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.what);
    FakeProbes fakes(c.rules);
    std::vector<std::string> argv = {testing::netsiftPath()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const bool mac = c.options.front() == "-m";
    const pid_t pid = start(fakes, argv, writeEntries(fakes, c.entries, mac));
    ASSERT_GT(pid, 0);

    const bool ready = waitUntil([&] {
      if (c.ready == StopCase::kGrandchildren) {
        return childrenOf(getpid()).size() == c.entries + 1;  // netsift and the grandchildren
      }
      const std::vector<pid_t> children = childrenOf(pid);
      if (children.size() != c.entries) return false;
      if (c.ready == StopCase::kChildren) return true;
      for (pid_t child : children) {
        if (!ignores(child, SIGTERM)) return false;
      }
      return true;
    });
    EXPECT_TRUE(ready) << "the probes did not all start";

    ASSERT_EQ(kill(pid, c.sig), 0);
    const int status = waitForEnd(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "wait status " << status;
    if (c.ready == StopCase::kGrandchildren) {
      EXPECT_EQ(removeLeftovers(), c.entries);  // not netsift's children: left alone
    } else {
      EXPECT_EQ(removeLeftovers(), 0u) << "children outlived netsift";
    }
  }
}

// Under a parent that set the signal to be ignored (as nohup does for
// SIGHUP), netsift neither stops nor ends its probes.
TEST_F(ProbeSignalTest, SignalsIgnoredByTheParentStayIgnored) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    FakeProbes fakes("ping 127.0.0.2 sleep=500 exit=1\nping * sleep=500 exit=0\n");
    const pid_t pid = start(
        fakes,
        {LIMIT_WRAPPER, "--ignore-signal=" + std::to_string(sig), testing::netsiftPath(), "-p"},
        writeEntries(fakes, 3));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitUntil([&] { return childrenOf(pid).size() == 3; }));
    ASSERT_EQ(kill(pid, sig), 0);
    const int status = waitForEnd(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::ifstream out(fakes.dir() + "/out");
    const std::string got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "127.0.0.1\n127.0.0.3\n");
    EXPECT_EQ(fakes.runs().size(), 3u);
  }
}

}  // namespace
}  // namespace netsift
