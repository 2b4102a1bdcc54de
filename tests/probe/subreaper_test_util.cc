/*
 * Starts a program as a child of the test process, follows it through /proc and reaps whatever it
 * leaves behind. The fixture first marks the test process as a child subreaper, so orphaned
 * descendants become its own children and childrenOf(getpid()) can find them. A test then usually
 * writes an input file, starts the program on it, polls for a state, sends a signal and collects
 * the wait status. removeLeftovers() belongs after waitForEnd(), because it kills and counts every
 * direct child, a program still running included.
 */
#include "subreaper_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/environment.h"

namespace netsift::probe_testing {

using Clock = std::chrono::steady_clock;

std::string readProcFile(const std::string& path) {
  // Reads fail with ESRCH once the process has gone, which file streams
  // would throw.
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  // A failed read discards the text gathered so far, so callers get "" rather than half a file.
  return n < 0 ? std::string() : text;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string text = readProcFile(std::string("/proc/") + e->d_name + "/stat");
    // "pid (comm) state ppid ...": comm may hold anything but ends at the last ')'.
    const std::size_t close = text.rfind(')');
    // A process that ended after readdir() listed it reads as "" and is skipped here. For "12 (a)
    // b) S 7" the last ')' leaves " S 7", so the parent is 7.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return out;
}

bool waitUntil(const std::function<bool()>& done) {
  const Clock::time_point limit = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t startIn(const FakeProbes& fakes, const std::vector<std::string>& argv,
              const std::string& inputPath, const std::vector<std::string>& env) {
  std::vector<std::string> changes = fakes.env();
  changes.insert(changes.end(), env.begin(), env.end());
  const std::vector<std::string> envList = testing::environmentWith(changes);
  std::vector<char*> argp, envp;
  // The pointers refer into argv and envList, which must stay alive and unchanged until
  // posix_spawn() returns.
  for (const std::string& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (const std::string& e : envList) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const std::string out = fakes.dir() + "/out", err = fakes.dir() + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so a relative inputPath is opened from the test's own
  // directory, while a relative argv[0] is looked up from the fakes' folder.
  posix_spawn_file_actions_addchdir_np(&fa, fakes.dir().c_str());
  // Every signal at its default and none blocked, whatever the test runner
  // left (a shell without job control ignores SIGINT and SIGQUIT in
  // background jobs).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn() returns the error number itself instead of setting errno, hence strerror(rc)
  // below.
  const int rc = posix_spawn(&pid, argp[0], &fa, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << strerror(rc);
  return rc == 0 ? pid : -1;
}

int waitForEnd(pid_t pid) {
  int status = 0;
  const Clock::time_point limit = Clock::now() + kPatience;
  // WNOHANG makes waitpid() return 0 while the child still runs; the call that sees it end also
  // reaps it and fills in status.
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

std::size_t removeLeftovers() {
  std::size_t n = 0;
  for (pid_t pid : childrenOf(getpid())) {
    // A zombie ignores the signal but still needs the waitpid() to disappear.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++n;
  }
  return n;
}

std::string writeEntries(const FakeProbes& fakes, std::size_t n, bool mac) {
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

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SubreaperTest::SetUp() {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Clears children from earlier work, so a test's count starts at zero.
  removeLeftovers();
}

// Runs even when a fatal assertion cut the test short with its processes still alive.
void SubreaperTest::TearDown() { removeLeftovers(); }

}  // namespace netsift::probe_testing
