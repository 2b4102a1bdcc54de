// netsift sent a signal that asks it to stop while its probes run: it ends
// every child it started, reaps them, and dies by the signal it was sent
// (dumping core where that signal's default says so and the limits allow).
// A signal its parent set to be ignored changes nothing, except SIGPIPE,
// which netsift puts back to its default at start. Fault signals keep their
// default action.
//
// The test process is a child subreaper (subreaper_test_util.h): a child
// netsift leaves behind is handed to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fake_probes.h"
#include "subreaper_test_util.h"
#include "support/netsift_binary.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;
using probe_testing::startIn;

// A mask line of /proc/PID/status ("SigIgn:", "SigCgt:"), bit sig-1 for
// signal sig.
std::uint64_t signalMask(pid_t pid, const std::string& field) {
  std::istringstream status(
      probe_testing::readProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  return 0;
}

bool inMask(std::uint64_t mask, int sig) { return (mask >> (sig - 1) & 1) != 0; }

// The soft RLIMIT_CORE of `pid`, from /proc/PID/limits; 0 if unreadable.
unsigned long long softCoreLimit(pid_t pid) {
  std::istringstream limits(
      probe_testing::readProcFile("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  const std::string name = "Max core file size";
  while (std::getline(limits, line)) {
    if (line.rfind(name, 0) != 0) continue;
    const std::string soft = line.substr(name.size());
    if (soft.find("unlimited") != std::string::npos &&
        soft.find("unlimited") < soft.find_first_of("0123456789")) {
      return ~0ull;
    }
    return std::stoull(soft);
  }
  return 0;
}

// Whether the system writes a core file for a process that may write one
// (core_pattern names a file, not a program).
bool coreFilesWritten() {
  const std::string pattern = probe_testing::readProcFile("/proc/sys/kernel/core_pattern");
  return !pattern.empty() && pattern[0] != '|' && pattern[0] != '\n';
}

// The stop signals whose default action also dumps core.
bool dumpsCore(int sig) { return sig == SIGQUIT || sig == SIGXCPU || sig == SIGXFSZ; }

std::string signalName(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  }
  return std::string("SIG") + sigabbrev_np(sig);
}

// Room for a core file of netsift with a few dozen probes.
const std::string kCoreLimit = "--core=" + std::to_string(1ull << 30);

class ProbeSignalTest : public probe_testing::SubreaperTest {};

struct StopCase {
  std::string what;
  int sig;
  std::vector<std::string> options;
  std::string rules;
  std::size_t entries;
  enum Ready { kChildren, kChildrenIgnoringTerm, kGrandchildren } ready = kChildren;
  bool parentIgnores = false;  // started with the signal set to be ignored
};

// A quick row: 20 probes or lookups that sleep, ended by `sig`.
StopCase sleepers(int sig, std::vector<std::string> options) {
  const bool mac = options.front() == "-m";
  const char* program = mac ? "arping" : options.back() == "-r" ? "host" : "ping";
  std::string what = signalName(sig);
  for (const std::string& o : options) what += " " + o;
  return {what, sig, std::move(options), std::string(program) + " * sleep=30000\n", 20};
}

std::vector<StopCase> stopCases() {
  std::vector<StopCase> cases = {
      {"two probes, SIGTERM", SIGTERM, {"-p"}, "ping * sleep=30000\n", 2},
      {"300 probes, SIGINT", SIGINT, {"-p"}, "ping * sleep=30000\n", 300},
      {"300 probes, SIGHUP", SIGHUP, {"-p"}, "ping * sleep=30000\n", 300},
      {"300 lookups with output pending, SIGTERM",
       SIGTERM,
       {"-r"},
       "host * out=pointer\\sname sleep=30000\n",
       300},
      {"MAC probes, SIGINT", SIGINT, {"-m", "-r"}, "arping * sleep=30000\n", 40},
      // Ended by SIGKILL after the grace.
      {"probes that ignore SIGTERM, SIGHUP",
       SIGHUP,
       {"-p"},
       "ping * ignore=15 sleep=30000\n",
       20,
       StopCase::kChildrenIgnoringTerm},
      // The lookups have ended, but grandchildren hold their pipes open:
      // netsift must not wait for those.
      {"pipes held by grandchildren, SIGTERM",
       SIGTERM,
       {"-r"},
       "host * grandchild=30000\n",
       5,
       StopCase::kGrandchildren},
      {"300 probes, SIGQUIT", SIGQUIT, {"-p"}, "ping * sleep=30000\n", 300},
      {"300 lookups, SIGUSR1", SIGUSR1, {"-r"}, "host * out=pointer\\sname sleep=30000\n", 300},
      // netsift puts SIGPIPE back to its default at start, so one sent by
      // kill ends the probes even under a parent that ignores it.
      {"SIGPIPE, ignored by the parent",
       SIGPIPE,
       {"-r"},
       "host * sleep=30000\n",
       20,
       StopCase::kChildren,
       true},
  };
  cases.push_back(sleepers(SIGUSR2, {"-p"}));
  cases.push_back(sleepers(SIGPIPE, {"-p"}));
  cases.push_back(sleepers(SIGALRM, {"-r"}));
  cases.push_back(sleepers(SIGSTKFLT, {"-m", "-p"}));
  cases.push_back(sleepers(SIGXCPU, {"-p"}));
  cases.push_back(sleepers(SIGXFSZ, {"-r"}));
  cases.push_back(sleepers(SIGVTALRM, {"-m", "-r"}));
  cases.push_back(sleepers(SIGPROF, {"-p"}));
  cases.push_back(sleepers(SIGIO, {"-r"}));
  cases.push_back(sleepers(SIGPWR, {"-m", "-p"}));
  // Every real-time signal programs may use; the C library keeps the ones
  // below SIGRTMIN for itself.
  const std::vector<std::string> optionSets[] = {{"-p"}, {"-r"}, {"-m", "-p"}, {"-m", "-r"}};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    cases.push_back(sleepers(sig, optionSets[(sig - SIGRTMIN) % 4]));
  }
  return cases;
}

TEST_F(ProbeSignalTest, StopEndsEveryChildThenDiesByTheSignal) {
  const bool coreFiles = coreFilesWritten();
  for (const StopCase& c : stopCases()) {
    SCOPED_TRACE(c.what);
    FakeProbes fakes(c.rules);
    std::vector<std::string> argv = {LIMIT_WRAPPER, kCoreLimit};
    if (c.parentIgnores) argv.push_back("--ignore-signal=" + std::to_string(c.sig));
    argv.push_back(testing::netsiftPath());
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const bool mac = c.options.front() == "-m";
    const pid_t pid = startIn(fakes, argv, probe_testing::writeEntries(fakes, c.entries, mac));
    ASSERT_GT(pid, 0);

    const bool ready = probe_testing::waitUntil([&] {
      if (c.ready == StopCase::kGrandchildren) {
        // netsift and the grandchildren
        return probe_testing::childrenOf(getpid()).size() == c.entries + 1;
      }
      const std::vector<pid_t> children = probe_testing::childrenOf(pid);
      if (children.size() != c.entries) return false;
      if (c.ready == StopCase::kChildren) return true;
      for (pid_t child : children) {
        if (!inMask(signalMask(child, "SigIgn:"), SIGTERM)) return false;
      }
      return true;
    });
    EXPECT_TRUE(ready) << "the probes did not all start";
    EXPECT_TRUE(inMask(signalMask(pid, "SigCgt:"), c.sig)) << "not caught";
    const bool core = dumpsCore(c.sig) && coreFiles && softCoreLimit(pid) > 0;

    ASSERT_EQ(kill(pid, c.sig), 0);
    const int status = probe_testing::waitForEnd(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "wait status " << status;
    EXPECT_EQ(WIFSIGNALED(status) && WCOREDUMP(status), core) << "wait status " << status;
    if (c.ready == StopCase::kGrandchildren) {
      // Not netsift's children: left alone.
      EXPECT_EQ(probe_testing::removeLeftovers(), c.entries);
    } else {
      EXPECT_EQ(probe_testing::removeLeftovers(), 0u) << "children outlived netsift";
    }
  }
}

// Under a parent that set the signal to be ignored (as nohup does for
// SIGHUP), netsift neither stops nor ends its probes.
TEST_F(ProbeSignalTest, SignalsIgnoredByTheParentStayIgnored) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signalName(sig));
    FakeProbes fakes("ping 127.0.0.2 sleep=500 exit=1\nping * sleep=500 exit=0\n");
    const pid_t pid = startIn(
        fakes,
        {LIMIT_WRAPPER, "--ignore-signal=" + std::to_string(sig), testing::netsiftPath(), "-p"},
        probe_testing::writeEntries(fakes, 3));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        probe_testing::waitUntil([&] { return probe_testing::childrenOf(pid).size() == 3; }));
    ASSERT_EQ(kill(pid, sig), 0);
    const int status = probe_testing::waitForEnd(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(probe_testing::fileText(fakes.dir() + "/out"), "127.0.0.1\n127.0.0.3\n");
    EXPECT_EQ(fakes.runs().size(), 3u);
  }
}

// While probes run, netsift catches the stop signals and nothing else: the
// fault signals keep whatever action they had before the probes began (their
// default, or a sanitizer's handler in such a build).
TEST_F(ProbeSignalTest, FaultSignalsKeepTheirAction) {
  FakeProbes fakes("ping * sleep=30000\n");
  // netsift waits on an empty FIFO first, before any probe.
  const std::string fifo = fakes.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const pid_t pid = startIn(fakes, {testing::netsiftPath(), "-p"}, fifo);
  ASSERT_GT(pid, 0);
  std::uint64_t before = 0;
  // Asleep: past its start-up, blocked on reading the FIFO.
  EXPECT_TRUE(probe_testing::waitUntil([&] {
    const std::string stat = probe_testing::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    before = signalMask(pid, "SigCgt:");
    return close != std::string::npos && stat.compare(close, 3, ") S") == 0;
  }));
  const std::string entries = "127.0.0.1\n127.0.0.2\n";
  ASSERT_EQ(write(writer, entries.data(), entries.size()), static_cast<ssize_t>(entries.size()));
  close(writer);
  EXPECT_TRUE(probe_testing::waitUntil([&] { return probe_testing::childrenOf(pid).size() == 2; }));
  const std::uint64_t during = signalMask(pid, "SigCgt:");
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    EXPECT_EQ(inMask(during, sig), inMask(before, sig)) << signalName(sig);
  }
  for (const int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(inMask(during, sig)) << signalName(sig);
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = probe_testing::waitForEnd(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_EQ(probe_testing::removeLeftovers(), 0u);
}

}  // namespace
}  // namespace netsift
