#include "probe/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "fake_probes.h"
#include "probe/run_limits.h"
#include "support/environment.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;
using probe_testing::FakeRun;
using testing::ScopedEnv;

class ProcessRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A descriptor without close-on-exec, as a parent might leave one: no
    // child may see it.
    leaked_ = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked_, 3);
  }
  void TearDown() override { close(leaked_); }

  // Every logged run had /dev/null as stdin and only 0, 1 and 2 open.
  void expectCleanChildren() {
    for (const FakeRun& run : fakes_.runs()) {
      EXPECT_EQ(run.stdinKind, "null") << run.argv[0];
      EXPECT_EQ(run.fds, "0,1,2") << run.argv[0];
    }
  }

  FakeProbes fakes_;
  ScopedEnv env_{fakes_.env()};
  int leaked_ = -1;
};

// What the fake's big=N writes.
std::string bigOutput(std::size_t n) {
  std::string block;
  for (int i = 0; i < 1024; ++i) block += (i % 64 == 63) ? '\n' : 'x';
  std::string out;
  while (out.size() + 1024 <= n) out += block;
  return out + block.substr(0, n - out.size());
}

struct OneRunCase {
  const char* what;
  const char* rule;  // rules for target "T"
  bool ok;
  std::string output;  // captured
};

const OneRunCase kOneRunCases[] = {
    {"exit 0", "ping T exit=0", true, ""},
    {"exit 1", "ping T exit=1", false, ""},
    {"exit 255", "ping T exit=255", false, ""},
    {"killed", "ping T signal=9", false, ""},
    {"terminated", "ping T signal=15", false, ""},
    {"no output at all", "ping T", true, ""},
    {"stdout and stderr interleaved as written", R"(ping T out=1 err=2 out=3\n err=4\n out=5)",
     true, "123\n4\n5"},
    {"output kept on failure", R"(ping T out=half err=\sway exit=2)", false, "half way"},
    {"bytes kept as they are", R"(ping T out=\x00\xff\r\n)", true, std::string("\0\xff\r\n", 4)},
    {"more than a pipe holds", "ping T big=1000000", true, bigOutput(1000000)},
    {"grandchild holds the pipe", "ping T grandchild=300", true, "late\n"},
};

TEST_F(ProcessRunnerTest, OneRunBothForms) {
  for (const OneRunCase& c : kOneRunCases) {
    fakes_.setRules(c.rule);
    std::string out = "stale";
    const bool captured = runCapturing("ping", {"T"}, &out);
    EXPECT_EQ(captured, c.ok) << c.what;
    EXPECT_TRUE(out == c.output) << c.what << ": got " << out.size() << " bytes";
    EXPECT_EQ(runDiscarding("ping", {"T"}), c.ok) << c.what;
  }
  expectCleanChildren();
}

TEST_F(ProcessRunnerTest, ArgumentsPassUnchangedBehindTheBareName) {
  fakes_.setRules("* * exit=0");
  const std::vector<std::string> args = {"-c", "", "a b", "*", "$HOME", "\xff\xfe", "--", "x;y"};
  EXPECT_TRUE(runDiscarding("arping", args));
  EXPECT_TRUE(runDiscarding("host", {}));
  const std::vector<FakeRun> runs = fakes_.runs();
  ASSERT_EQ(runs.size(), 2u);
  std::vector<std::string> want = {"arping"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(runs[0].argv, want);
  EXPECT_EQ(runs[1].argv, std::vector<std::string>{"host"});
  expectCleanChildren();
}

TEST_F(ProcessRunnerTest, LookupFailuresStartNothing) {
  fakes_.setRules("* * exit=0");
  const std::string bin = fakes_.binDir();
  const struct {
    const char* path;  // nullptr: unset
    const char* program;
  } cases[] = {
      {nullptr, "ping"},           {"", "ping"},      {"/nonexistent", "ping"},
      {bin.c_str(), "traceroute"}, {bin.c_str(), ""},
  };
  for (const auto& c : cases) {
    ScopedEnv path({c.path ? std::string("PATH=") + c.path : std::string("PATH")});
    std::string out = "stale";
    EXPECT_FALSE(runCapturing(c.program, {"T"}, &out)) << c.program;
    EXPECT_EQ(out, "");
    EXPECT_FALSE(runDiscarding(c.program, {"T"}));
  }
  EXPECT_TRUE(fakes_.runs().empty());
}

TEST_F(ProcessRunnerTest, ProgramThatCannotBeExecutedFails) {
  // Executable by its mode, but not a format the kernel runs. A shell would
  // run it as a script and succeed; no shell may be involved.
  std::string junk = fakes_.binDir() + "/junk";
  {
    FILE* f = fopen(junk.c_str(), "w");
    fputs("exit 0\n", f);
    fclose(f);
  }
  ASSERT_EQ(chmod(junk.c_str(), 0755), 0);
  EXPECT_FALSE(runDiscarding("junk", {}));
  std::string out;
  EXPECT_FALSE(runCapturing("junk", {}, &out));
}

// The child starts with an empty signal mask and default dispositions, even
// when this process ignores or blocks signals.
TEST_F(ProcessRunnerTest, ChildSignalsStartAtDefaults) {
  struct sigaction ignore = {}, oldTerm;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &oldTerm), 0);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &oldMask), 0);

  fakes_.setRules("ping term signal=15 exit=0\nping usr1 signal=10 exit=0\n");
  EXPECT_FALSE(runDiscarding("ping", {"term"}));
  EXPECT_FALSE(runDiscarding("ping", {"usr1"}));

  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
}

// With SIGCHLD ignored the kernel would throw the exit status away.
TEST_F(ProcessRunnerTest, IgnoredChildSignalDoesNotHideSuccess) {
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  fakes_.setRules("ping ok exit=0\nping bad exit=1\n");
  const bool ok = runDiscarding("ping", {"ok"});
  const bool bad = runDiscarding("ping", {"bad"});
  struct sigaction after;
  sigaction(SIGCHLD, nullptr, &after);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(bad);
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // put back as it was
}

// Runs `count` tasks of one capturing "host" run each (target "t<i>"), and
// returns the task numbers in completion order with each task's result.
// Also checks that both calls for a task came from one thread, and collects
// the threads that made calls.
struct Finished {
  std::vector<std::size_t> order;
  std::vector<RunResult> results;
  std::set<std::thread::id> threads;
};

Finished runHostTasks(std::size_t count, const RunOptions& options) {
  Finished f;
  f.results.resize(count);
  // Per task, written only by the calls for that task.
  std::vector<int> calls(count, 0);
  std::vector<std::thread::id> caller(count);
  std::mutex mu;  // guards f.order and f.threads
  runTasks(
      count,
      [&](std::size_t task, std::size_t step, RunResult* previous, RunRequest* next) {
        ++calls[task];
        if (step == 0) {
          EXPECT_EQ(previous, nullptr);
          caller[task] = std::this_thread::get_id();
          *next = {"host", {"t" + std::to_string(task)}, true};
          return true;
        }
        EXPECT_EQ(step, 1u);
        EXPECT_EQ(caller[task], std::this_thread::get_id()) << "task " << task;
        {
          std::lock_guard lock(mu);
          f.order.push_back(task);
          f.threads.insert(std::this_thread::get_id());
        }
        f.results[task] = std::move(*previous);
        return false;
      },
      options);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 2) << "task " << i;
  return f;
}

TEST_F(ProcessRunnerTest, TasksEndInCompletionOrder) {
  fakes_.setRules("host t0 sleep=600 out=zero\nhost t1 sleep=300 out=one\nhost t2 out=two\n");
  const Finished f = runHostTasks(3, {});
  EXPECT_EQ(f.order, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(f.results[0].output, "zero");
  EXPECT_EQ(f.results[1].output, "one");
  EXPECT_EQ(f.results[2].output, "two");
}

TEST_F(ProcessRunnerTest, CapOfOneRunsTasksInOrder) {
  fakes_.setRules("host t0 sleep=200 out=zero\nhost * out=other\n");
  const Finished f = runHostTasks(3, {.maxRunning = 1});
  EXPECT_EQ(f.order, (std::vector<std::size_t>{0, 1, 2}));
  const std::vector<FakeRun> runs = fakes_.runs();
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i].argv.back(), "t" + std::to_string(i));
}

// Many more tasks than the cap; each gets its own output and status.
TEST_F(ProcessRunnerTest, ManyTasksEachGetTheirOwnResult) {
  fakes_.setRules("host t1* err=e out=fail exit=1\nhost * err=e out=ok\n");
  const std::size_t kCount = 3000;
  const Finished f = runHostTasks(kCount, {.maxRunning = 64});
  // Started and watched by several loops at once (as many as the limits allow).
  if (loopCount(readLimits(), 64, usableCpus()) >= 2) {
    EXPECT_GE(f.threads.size(), 2u);
  }
  ASSERT_EQ(f.order.size(), kCount);
  EXPECT_EQ(std::set<std::size_t>(f.order.begin(), f.order.end()).size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const bool fails = std::to_string(i)[0] == '1';
    EXPECT_EQ(f.results[i].ok, !fails) << i;
    EXPECT_EQ(f.results[i].output, fails ? "efail" : "eok") << i;
  }
  expectCleanChildren();
}

// The most tasks under way at once, as the callbacks see them (a task is
// due to start only when its loop has a free slot).
std::size_t mostAtOnce(std::size_t count, const RunOptions& options) {
  std::mutex mu;
  std::size_t now = 0, most = 0;
  runTasks(
      count,
      [&](std::size_t, std::size_t step, RunResult*, RunRequest* next) {
        std::lock_guard lock(mu);
        if (step == 0) {
          most = std::max(most, ++now);
          *next = {"ping", {"slow"}, false};
          return true;
        }
        --now;
        return false;
      },
      options);
  return most;
}

// The cap follows the memory figure it reads: half of MemAvailable in
// children of the stated cost.
TEST_F(ProcessRunnerTest, CapFitsTheMemoryAvailable) {
  fakes_.setRules("ping slow sleep=200\n");
  const std::string meminfo = fakes_.dir() + "/meminfo";
  struct Case {
    const char* what;
    const char* content;  // nullptr: no such file
    std::uint64_t childMemory;
    std::size_t most;
  } const cases[] = {
      {"room for 3 probes", "MemAvailable: 1536 kB\n", kPingChildMemory, 3},
      {"room for 2 lookups", "MemAvailable: 10240 kB\n", kHostChildMemory, 2},
      {"less than one child still runs one", "MemAvailable: 100 kB\n", kPingChildMemory, 1},
      {"unreadable: no memory limit", nullptr, kPingChildMemory, 8},
  };
  for (const Case& c : cases) {
    std::remove(meminfo.c_str());
    if (c.content != nullptr) std::ofstream(meminfo) << c.content;
    EXPECT_EQ(mostAtOnce(8, {.childMemory = c.childMemory, .meminfoPath = meminfo.c_str()}), c.most)
        << c.what;
  }
}

TEST_F(ProcessRunnerTest, ChainedRunsAndTasksWithoutRuns) {
  fakes_.setRules("arping * exit=0\n");
  // Task 0 runs three times, task 1 never, task 2 once.
  std::vector<std::size_t> steps(3, 0);
  runTasks(3, [&](std::size_t task, std::size_t step, RunResult*, RunRequest* next) {
    steps[task] = step;
    const std::size_t runs = task == 0 ? 3 : task == 1 ? 0 : 1;
    if (step == runs) return false;
    *next = {"arping", {std::to_string(task), std::to_string(step)}, false};
    return true;
  });
  EXPECT_EQ(steps, (std::vector<std::size_t>{3, 0, 1}));
  std::multiset<std::string> logged;
  for (const FakeRun& r : fakes_.runs()) logged.insert(r.argv[1] + "/" + r.argv[2]);
  EXPECT_EQ(logged, (std::multiset<std::string>{"0/0", "0/1", "0/2", "2/0"}));
}

// A callback that throws stops further tasks; the runs under way in every
// loop are ended (SIGTERM, SIGKILL for those that ignore it) and reaped
// before runTasks passes the exception on, without waiting for them to end by
// themselves.
TEST_F(ProcessRunnerTest, CallbackThatThrowsEndsTheRestAndLeavesNoChild) {
  fakes_.setRules("host t0 out=x\nhost t1 ignore=15 sleep=30000\nhost * sleep=30000 out=y\n");
  const std::size_t kCount = 400;
  const auto began = std::chrono::steady_clock::now();
  std::atomic<std::size_t> resultsSeen{0};
  auto run = [&] {
    runTasks(kCount,
             [&](std::size_t task, std::size_t step, RunResult*, RunRequest* next) {
               if (step == 0) {
                 *next = {"host", {"t" + std::to_string(task)}, true};
                 return true;
               }
               ++resultsSeen;
               if (task == 0) throw std::runtime_error("task 0");
               return false;
             },
             {.maxRunning = 8});
  };
  try {
    run();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 0");
  }
  // Far sooner than the runs would have ended by themselves.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  // Task 0 ends first, while at most 8 runs are under way; none of the
  // others is called back for.
  EXPECT_LT(fakes_.runs().size(), 50u);
  EXPECT_EQ(resultsSeen.load(), 1u);
  // Every child has been reaped: this process has none left.
  int status;
  const pid_t left = waitpid(-1, &status, WNOHANG);
  const int err = errno;
  EXPECT_EQ(left, -1);
  EXPECT_EQ(err, ECHILD);
  expectCleanChildren();
}

TEST_F(ProcessRunnerTest, NoTasksNoCalls) {
  bool called = false;
  runTasks(0, [&](std::size_t, std::size_t, RunResult*, RunRequest*) {
    called = true;
    return false;
  });
  EXPECT_FALSE(called);
}

// Lowers this process's soft descriptor limit so that only `spare` more
// descriptors can be opened (gaps below the highest open one are filled);
// restores everything when it goes.
class FewDescriptors {
 public:
  explicit FewDescriptors(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) highest = fd;
    }
    for (int fd = 0; fd < highest; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) fillers_.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1 + static_cast<rlim_t>(spare);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~FewDescriptors() {
    for (int fd : fillers_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_;
  std::vector<int> fillers_;
};

// Starts that fail for want of descriptors wait for a running child to end
// and are retried: nothing is lost.
TEST_F(ProcessRunnerTest, DescriptorShortageDelaysButDropsNothing) {
  fakes_.setRules("host * sleep=20 out=ok\n");
  const std::size_t kCount = 40;
  Finished f;
  {
    FewDescriptors few(7);  // room for about two capturing children
    f = runHostTasks(kCount, {.maxRunning = 40});
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_TRUE(f.results[i].ok) << i;
    EXPECT_EQ(f.results[i].output, "ok") << i;
  }
  EXPECT_EQ(fakes_.runs().size(), kCount);
}

// When no start can succeed and nothing of ours is running, the runs fail
// after the stall limit instead of waiting forever.
TEST_F(ProcessRunnerTest, LastingShortageWithNothingRunningFails) {
  fakes_.setRules("host * out=ok\n");
  Finished f;
  {
    FewDescriptors none(0);
    f = runHostTasks(3, {.maxRunning = 3, .stallLimit = std::chrono::milliseconds(200)});
  }
  for (const RunResult& r : f.results) EXPECT_FALSE(r.ok);
  EXPECT_TRUE(fakes_.runs().empty());
  // Afterwards runs work again.
  EXPECT_TRUE(runDiscarding("host", {"x"}));
}

// Installs a seccomp filter that makes pidfd_open fail with EMFILE, for this
// process and its children, for good (so only inside a death-test child).
bool denyPidfds() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// Children the system gives no pidfd for are still reaped, their output read
// and their status judged, by checking them with waitpid(WNOHANG).
TEST_F(ProcessRunnerTest, ChildrenWithoutPidfdsAreStillWatched) {
  fakes_.setRules("host t1 sleep=100 out=one exit=1\nhost t2 signal=9\nhost * sleep=50 out=%t\n");
  auto runWithoutPidfds = [] {
    if (!denyPidfds()) _exit(2);
    const Finished f = runHostTasks(20, {.maxRunning = 8});
    bool good = f.order.size() == 20;
    for (std::size_t i = 0; i < 20; ++i) {
      const std::string t = "t" + std::to_string(i);
      const bool ok = i != 1 && i != 2;
      const std::string out = i == 1 ? "one" : i == 2 ? "" : t;
      good = good && f.results[i].ok == ok && f.results[i].output == out;
    }
    _exit(good ? 0 : 1);
  };
  EXPECT_EXIT(runWithoutPidfds(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(fakes_.runs().size(), 20u);
}

}  // namespace
}  // namespace netsift
