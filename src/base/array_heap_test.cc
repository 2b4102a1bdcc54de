#include "base/array_heap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace netsift {
namespace {

struct Held {
  unsigned char* p;
  std::size_t bytes;
  unsigned char fill;
};

void fillHeld(const Held& held) { std::memset(held.p, held.fill, held.bytes); }

bool intact(const Held& held) {
  for (std::size_t i = 0; i < held.bytes; ++i)
    if (held.p[i] != held.fill) return false;
  return true;
}

// Random allocations, frees and cuts, each block filled with its own byte:
// a block that overlaps another, or that the heap's bookkeeping writes
// into, shows as a byte changed.
TEST(ArrayHeap, BlocksNeverOverlapThroughAllocationsFreesAndCuts) {
  ArrayHeap heap;
  std::mt19937_64 random(7);
  std::vector<Held> held;
  for (int step = 0; step < 20000; ++step) {
    const unsigned what = random() % 8;
    if (what < 4 || held.empty()) {
      // Sizes from a byte to a few hundred KiB, most small.
      const std::size_t bytes = std::size_t{1} << (random() % 19);
      const std::size_t size = 1 + random() % bytes;
      Held h{static_cast<unsigned char*>(heap.allocate(size)), size,
             static_cast<unsigned char>(step)};
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(h.p) % ArrayHeap::kAlignment, 0u);
      fillHeld(h);
      held.push_back(h);
    } else {
      const std::size_t at = random() % held.size();
      ASSERT_TRUE(intact(held[at])) << "step " << step;
      if (what < 7) {
        heap.free(held[at].p);
        held[at] = held.back();
        held.pop_back();
      } else {
        held[at].bytes = random() % (held[at].bytes + 1);
        heap.shrink(held[at].p, held[at].bytes);
      }
    }
  }
  for (const Held& h : held) {
    EXPECT_TRUE(intact(h));
    heap.free(h.p);
  }
}

// Blocks freed merge with their neighbours: what many small ones held
// takes one large one, and arrays that come and go take the same room.
TEST(ArrayHeap, FreedRoomIsMergedAndTakenAgain) {
  ArrayHeap heap;
  std::vector<void*> small;
  small.reserve(1000);
  for (int i = 0; i < 1000; ++i) small.push_back(heap.allocate(3000));
  const std::size_t mapped = heap.mappedBytes();
  ASSERT_GT(mapped, 0u);
  // Freed in an order that leaves neighbours free on either side.
  for (std::size_t i = 0; i < small.size(); i += 2) heap.free(small[i]);
  for (std::size_t i = 1; i < small.size(); i += 2) heap.free(small[i]);
  void* large = heap.allocate(2'900'000);
  EXPECT_EQ(heap.mappedBytes(), mapped);
  heap.free(large);
  for (int round = 0; round < 100; ++round) {
    void* a = heap.allocate(300'000 + 1000 * round);
    void* b = heap.allocate(200'000);
    heap.shrink(a, 100'000);
    heap.free(a);
    heap.free(b);
  }
  EXPECT_EQ(heap.mappedBytes(), mapped);
}

TEST(ArrayHeap, RequestsLargerThanASpanHaveOneOfTheirOwn) {
  ArrayHeap heap;
  auto* p = static_cast<unsigned char*>(heap.allocate(std::size_t{100} << 20));
  p[0] = 1;
  p[(std::size_t{100} << 20) - 1] = 2;
  EXPECT_GE(heap.mappedBytes(), std::size_t{100} << 20);
  heap.free(p);
  heap.free(nullptr);
}

TEST(ArrayHeap, RequestsNoSystemCanMeetThrow) {
  ArrayHeap heap;
  EXPECT_THROW(heap.allocate(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
  EXPECT_THROW(heap.allocate(static_cast<std::size_t>(-1) - 8), std::bad_alloc);
}

// Released, the heap gives back every span, in slices handed to the
// runner, and is then as new: it maps again and its blocks hold their
// bytes.
TEST(ArrayHeap, ReleasesEverythingInSlicesAndStartsAgain) {
  ArrayHeap heap;
  std::vector<void*> held;
  held.reserve(200);
  for (int i = 0; i < 200; ++i) held.push_back(heap.allocate(300'000));
  for (void* p : held) heap.free(p);
  ASSERT_GE(heap.mappedBytes(), std::size_t{60} << 20);
  std::vector<int> calls;
  heap.releaseAll([&calls](std::size_t parts, const auto& task) {
    calls.assign(parts, 0);
    std::vector<std::thread> threads;
    threads.reserve(parts);
    for (std::size_t p = 0; p < parts; ++p) {
      threads.emplace_back([&, p] {
        task(p);
        ++calls[p];
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  EXPECT_GT(calls.size(), 1u);
  EXPECT_EQ(calls, std::vector<int>(calls.size(), 1));
  EXPECT_EQ(heap.mappedBytes(), 0u);
  Held again{static_cast<unsigned char*>(heap.allocate(1'000'000)), 1'000'000, 9};
  fillHeld(again);
  EXPECT_TRUE(intact(again));
  EXPECT_GT(heap.mappedBytes(), 0u);
  heap.free(again.p);
  // A runner that fails leaves the spans to be unmapped all the same.
  heap.releaseAll([](std::size_t, const auto&) { throw std::bad_alloc(); });
  EXPECT_EQ(heap.mappedBytes(), 0u);
}

// Maps 64 MiB of spans, each a request's alone, then allocates 4 MiB under
// a limit that leaves 8 MiB of address space: less than the quarter of
// what it holds that the heap would map next. Exits 0 where that works.
[[noreturn]] void allocateUnderALimit() {
  ArrayHeap heap;
  for (int i = 0; i < 4; ++i) (void)heap.allocate(std::size_t{16} << 20);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const auto room = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) +
                                        (std::size_t{8} << 20));
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  try {
    void* p = heap.allocate(std::size_t{4} << 20);
    std::memset(p, 1, std::size_t{4} << 20);
  } catch (const std::bad_alloc&) {
    std::_Exit(1);
  }
  std::_Exit(0);
}

// Under a limit on the address space, a span of the request alone is
// mapped where the larger one the heap would keep in hand finds no room
// (in a child process: the limit is its own).
TEST(ArrayHeap, MapsJustTheRequestWhereALargerSpanFindsNoRoom) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers end the process when their own mappings fail";
#endif
  EXPECT_EXIT(allocateUnderALimit(), ::testing::ExitedWithCode(0), "");
}

TEST(ArrayHeap, ThreadsAllocateAndFreeAtOnce) {
  ArrayHeap heap;
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::vector<int> broken(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&heap, &broken, t] {
      std::mt19937 random(t);
      std::vector<Held> held;
      for (int step = 0; step < 4000; ++step) {
        if (held.size() < 50 && random() % 3 != 0) {
          const std::size_t size = 1 + random() % 70000;
          held.push_back({static_cast<unsigned char*>(heap.allocate(size)), size,
                          static_cast<unsigned char>(t * 64 + step % 64)});
          fillHeld(held.back());
        } else if (!held.empty()) {
          if (!intact(held.back())) ++broken[t];
          heap.free(held.back().p);
          held.pop_back();
        }
      }
      for (const Held& h : held) heap.free(h.p);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(broken, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace netsift
