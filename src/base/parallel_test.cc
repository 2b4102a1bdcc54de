#include "base/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "base/thread.h"

namespace netsift {
namespace {

// Every part of every job runs exactly once, however many jobs one set of
// workers is given.
TEST(Workers, RunEveryPartOfEveryJobOnce) {
  for (std::size_t threads : {1, 2, 7, 16}) {
    Workers workers(threads);
    ASSERT_EQ(workers.threads(), threads);
    for (std::size_t parts : {0, 1, 3, 16, 100}) {
      std::vector<std::atomic<int>> runs(parts);
      workers.run(parts, [&](std::size_t p) { ++runs[p]; });
      for (std::size_t p = 0; p < parts; ++p) ASSERT_EQ(runs[p].load(), 1) << threads << " " << p;
    }
  }
}

// Threads start with the first job of several parts, once: jobs of one
// part start none, and later jobs reuse those the first one started.
TEST(Workers, StartThreadsOnceForTheFirstJobOfSeveralParts) {
  const std::size_t before = threadsStarted();
  Workers workers(4);
  std::atomic<int> runs{0};
  workers.run(1, [&](std::size_t) { ++runs; });
  workers.run(0, [&](std::size_t) { ++runs; });
  EXPECT_EQ(threadsStarted(), before);
  workers.run(16, [&](std::size_t) { ++runs; });
  const std::size_t started = threadsStarted() - before;
  EXPECT_EQ(started, std::min<std::size_t>(usableCpus(), 4) - 1);
  for (int job = 0; job < 3; ++job) workers.run(16, [&](std::size_t) { ++runs; });
  EXPECT_EQ(threadsStarted() - before, started);
  EXPECT_EQ(runs.load(), 65);
}

// A part that throws ends its job with that exception on the calling
// thread once the other parts are done; the workers go on to the next job.
TEST(Workers, AThrowingPartRethrowsOnTheCallingThread) {
  Workers workers(4);
  std::atomic<int> done{0};
  EXPECT_THROW(workers.run(4,
                           [&](std::size_t p) {
                             if (p == 2) throw std::bad_alloc();
                             ++done;
                           }),
               std::bad_alloc);
  EXPECT_EQ(done.load(), 3);
  EXPECT_THROW(workers.run(9, [](std::size_t) { throw std::runtime_error("x"); }),
               std::runtime_error);
  std::atomic<int> after{0};
  workers.run(9, [&](std::size_t) { ++after; });
  EXPECT_EQ(after.load(), 9);
}

// Many short jobs back to back, as a set that hands each piece of input to
// the workers gives them: threads that wake late for one job, or take its
// last part while the next is being set up, take no part of the wrong job
// and miss none of their own. Each part checks that it runs during its own
// job.
TEST(Workers, BackToBackJobsRunEachPartOnceInItsJob) {
  for (const std::size_t threads : {2, 5, 16}) {
    Workers workers(threads);
    std::vector<std::atomic<int>> runs(64);
    std::atomic<std::size_t> current{0};
    std::atomic<int> strays{0};
    for (std::size_t job = 1; job <= 3000; ++job) {
      const std::size_t parts = 2 + job % 37 % runs.size();
      current.store(job);
      for (std::size_t p = 0; p < parts; ++p) runs[p].store(0);
      workers.run(parts, [&, job](std::size_t p) {
        if (current.load() != job || p >= parts) ++strays;
        ++runs[p];
      });
      for (std::size_t p = 0; p < parts; ++p) {
        ASSERT_EQ(runs[p].load(), 1) << threads << " threads, job " << job << ", part " << p;
      }
    }
    EXPECT_EQ(strays.load(), 0) << threads << " threads";
  }
}

TEST(Workers, PartsSplitItemsEvenly) {
  for (std::size_t items : {0, 1, 5, 16, 1000003}) {
    for (std::size_t parts : {1, 3, 16}) {
      EXPECT_EQ(partStart(items, parts, 0), 0u);
      EXPECT_EQ(partStart(items, parts, parts), items);
      for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t size = partStart(items, parts, p + 1) - partStart(items, parts, p);
        EXPECT_LE(size, items / parts + 1);
        EXPECT_GE(size, items / parts);
      }
    }
  }
}

TEST(ThreadsFor, ChosenOrAsTheCpusAllow) {
  struct Row {
    std::size_t items;
    ThreadTuning tuning;
    std::size_t expected;
  };
  const Row rows[] = {
      {10, {0, 100}, 1},              // too short for a second thread
      {199, {7, 100}, 1},             // likewise, whatever was chosen
      {1000, {7, 1}, 7},              // chosen
      {5, {7, 1}, 5},                 // no more threads than items a thread
      {1000, {1, 1}, 1},              // one thread chosen
      {1000, {100, 1}, kMaxThreads},  // never past the cap
      {1000, {3, 0}, 3},              // a zero minimum counts as 1
      {0, {7, 1}, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(threadsFor(r.items, r.tuning), r.expected)
        << r.items << " items, " << r.tuning.threads << " chosen";
  }
  // By default: as many as the process has CPUs, up to the cap.
  EXPECT_EQ(threadsFor(std::size_t{1} << 30, 1), std::min(usableCpus(), kMaxThreads));
  EXPECT_EQ(threadsFor(std::size_t{1} << 30, ThreadTuning{}), std::min(usableCpus(), kMaxThreads));
}

// On a thread that may run on one CPU only, seven threads' worth of parts
// are all taken by that thread, and every one runs once.
TEST(Workers, NoMoreThreadsRunThanTheCpusAllow) {
  std::set<std::thread::id> ran;
  std::vector<int> runs(28);
  std::size_t asked = 0;
  bool narrowed = false;
  std::thread one([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return;
    narrowed = true;
    Workers workers(7);
    asked = workers.threads();
    std::mutex mutex;
    workers.run(runs.size(), [&](std::size_t p) {
      const std::lock_guard<std::mutex> lock(mutex);
      ran.insert(std::this_thread::get_id());
      ++runs[p];
    });
  });
  one.join();
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(asked, 7u);
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(runs, std::vector<int>(28, 1));
}

}  // namespace
}  // namespace netsift
