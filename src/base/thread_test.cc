#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_memory.h"

namespace netsift {
namespace {

// The thread runs the body on a stack of kThreadStackSize, and join()
// returns after it has ended.
TEST(StartThread, RunsTheBodyOnASmallStack) {
  std::size_t stack = 0;
  bool ran = false;
  auto body = [&] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    (void)pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    ran = true;
  };
  Thread thread;
  ASSERT_EQ(startThread(body, &thread), 0);
  EXPECT_TRUE(thread.joinable());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(ran);
  EXPECT_EQ(stack, kThreadStackSize);
}

// A Thread that goes, or is moved onto, joins the thread it held; one moved
// from holds none.
TEST(StartThread, ThreadsAreJoinedWhenTheirHolderGoes) {
  std::atomic<int> ended{0};
  auto slow = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++ended;
  };
  std::atomic<bool> cEnded{false};
  auto slowC = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cEnded = true;
  };
  {
    Thread a;
    ASSERT_EQ(startThread(slow, &a), 0);
    Thread b = std::move(a);
    EXPECT_FALSE(a.joinable());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(b.joinable());
    Thread c;
    ASSERT_EQ(startThread(slowC, &c), 0);
    c = std::move(b);  // joins c's own thread first
    EXPECT_TRUE(cEnded.load());
    std::vector<Thread> many(3);
    for (Thread& t : many) ASSERT_EQ(startThread(slow, &t), 0);
  }
  EXPECT_EQ(ended.load(), 4);
}

// Where no stack can be had, the start fails with an error number and
// nothing is held; threads already running are unharmed.
TEST(StartThread, FailureIsAValue) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers end the process when their own mappings fail";
#endif
  // In a child, so that the lowered limit and the threads left waiting
  // touch nothing else; threads are started until one needs new space and
  // cannot have it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<bool> release{false};
    auto wait = [&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rlimit limit;
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0 || getrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    limit.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    std::vector<Thread> threads(256);
    int failed = 0;
    for (Thread& t : threads) {
      failed = startThread(wait, &t);
      if (failed != 0) {
        if (t.joinable()) _exit(4);
        break;
      }
    }
    release = true;
    for (Thread& t : threads) t.join();
    _exit(failed == EAGAIN || failed == ENOMEM ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace netsift

// ---- the main thread's stack under a full address space

namespace {

// The address space the process has mapped, in bytes; 0 if unknown.
std::size_t mappedBytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
  std::fclose(status);
  return kib * 1024;
}

// A frame as deep as the counting sets' scratch, touched from the top down.
[[gnu::noinline]] int useDeepFrame() {
  volatile char frame[std::size_t{256} << 10];
  int touched = 0;
  for (std::size_t at = sizeof frame; at > 0; at -= 4096) {
    frame[at - 1] = 1;
    touched += frame[at - 1];
  }
  return touched > 0 ? 1 : 0;
}

}  // namespace

TEST(ReserveMainStack, DeepFramesRunWhenNoAddressSpaceIsLeft) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    netsift::reserveMainStack();
    const std::size_t mapped = mappedBytes();
    if (mapped == 0) ::_exit(2);
    // Nothing more may be mapped: a stack that had to grow now would fault.
    const rlimit full{mapped, mapped};
    if (::setrlimit(RLIMIT_AS, &full) != 0) ::_exit(3);
    ::_exit(useDeepFrame() == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "died by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A joined thread's stack goes back at once: starting and joining a dozen
// threads leaves the address space as it was (the C library's own stacks
// would stay mapped, kept for threads started later).
TEST(StartThread, AJoinedThreadsStackIsUnmapped) {
  auto nothing = [] {};
  {
    // What the first thread sets up for good (the C library's thread
    // state) is made before the count.
    netsift::Thread first;
    ASSERT_EQ(netsift::startThread(nothing, &first), 0);
  }
  const std::size_t before = mappedBytes();
  ASSERT_GT(before, 0u);
  {
    std::vector<netsift::Thread> threads(12);
    for (netsift::Thread& t : threads) ASSERT_EQ(netsift::startThread(nothing, &t), 0);
    EXPECT_GE(mappedBytes(), before + 12 * netsift::kThreadStackSize);
  }
  EXPECT_LT(mappedBytes(), before + netsift::kThreadStackSize);
}
