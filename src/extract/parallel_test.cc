#include "extract/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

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
  EXPECT_EQ(threadsFor(10, 100), 1u);
  EXPECT_GE(threadsFor(std::size_t{1} << 30, 1), 1u);
}

}  // namespace
}  // namespace netsift
