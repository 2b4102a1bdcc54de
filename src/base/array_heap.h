// A heap of its own for the arrays of one large structure that many
// threads build at once (the counts of -s: their sorted and unsorted
// words, sorts' scratch, lots and the text of their lines), carved from
// spans of mapped memory.
//
//   ArrayHeap heap;
//   auto* words = static_cast<std::uint64_t*>(heap.allocate(n * 8));
//   heap.shrink(words, m * 8);   // m < n: the tail goes back, in place
//   heap.free(words);
//
// Why not malloc(): its threads share one arena (thread_memory.h), which
// grows a few hundred kilobytes at a time with brk(). Each growth takes
// the lock of the address space for writing, and every thread then
// faulting in a page of its own arrays waits for it; together with the
// arena's own lock that made hundreds of stalls a second on 15 threads
// merging arrays of a few hundred kilobytes. This heap maps spans of
// megabytes (at least 4 MiB, and a quarter of what it holds, up to 16
// MiB) and has a lock of its own, held for a few steps.
//
// The heap is a two-level segregated fit: free blocks in lists by size
// (sixteen lists to each power of two), found through two bitmaps, each
// block with a header that gives its size and whether it and the block
// before it are free, a free block's size repeated at its end; so
// allocate(), free() and shrink() take a constant number of steps, a block
// freed merges with free neighbours at once, and nothing is allocated to
// keep track (free() cannot fail). A request takes the first block of the
// least list whose every block fits it, and what it leaves of that block
// (32 bytes or more) is a free block again. What is freed stays in the
// heap for its next arrays; the spans go back to the system when the heap
// is destroyed, or at once with releaseAll().
//
// Any number of threads may use a heap at once. allocate() throws
// std::bad_alloc when the system has no more memory to map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/uninitialized_vector.h"

namespace netsift {

class ArrayHeap {
 public:
  // Every allocation is aligned to this.
  static constexpr std::size_t kAlignment = 16;

  ArrayHeap() = default;
  ArrayHeap(const ArrayHeap&) = delete;
  ArrayHeap& operator=(const ArrayHeap&) = delete;
  ~ArrayHeap();

  // Room for `bytes` bytes (at least one), not zeroed.
  void* allocate(std::size_t bytes);
  // Gives back `p`'s room: p from allocate() of this heap, or null.
  void free(void* p) noexcept;
  // Cuts `p`'s room to `bytes` (no more than it was allocated with), in
  // place.
  void shrink(void* p, std::size_t bytes) noexcept;

  // The bytes mapped for spans so far.
  std::size_t mappedBytes() const;

  // Gives all its memory back to the system, once no block is in use: the
  // heap is then as new. run(parts, task) must call task(0) to
  // task(parts - 1) once each, on as many threads at once as it likes:
  // the kernel frees pages one at a time, and hundreds of megabytes of
  // them take one thread tens of milliseconds (unmapping, or the process's
  // exit, would spend them after the output is all written). A task does
  // not throw; where run() does, the rest goes as the spans are unmapped.
  template <typename RunParts>
  void releaseAll(RunParts&& run) {
    try {
      const std::vector<std::pair<char*, std::size_t>> slices = releaseSlices();
      run(slices.size(), [&slices](std::size_t i) { discardPages(slices[i]); });
    } catch (...) {  // NOLINT(bugprone-empty-catch): unmapping frees them all the same
    }
    unmapSpans();
  }

 private:
  struct Block;
  static constexpr unsigned kSubBits = 4;  // sixteen lists to a power of two
  static constexpr unsigned kClasses = 64;

  Block* takeFree(std::size_t size);
  Block* addSpan(std::size_t size);
  void insertFree(Block* block);
  void removeFree(Block* block);
  // Makes `block` (in use) `size` bytes long, freeing the rest, merged
  // with the block after it where that is free.
  void splitTail(Block* block, std::size_t size);
  Block* mergeWithNeighbours(Block* block);
  // The spans cut in slices of a few megabytes, for releaseAll().
  std::vector<std::pair<char*, std::size_t>> releaseSlices() const;
  static void discardPages(const std::pair<char*, std::size_t>& slice) noexcept;
  // Unmaps every span and forgets every block.
  void unmapSpans() noexcept;

  mutable std::mutex mutex_;
  std::uint64_t classMap_ = 0;                   // the classes with a free block
  std::uint16_t subMap_[kClasses] = {};          // the lists of each class that have one
  Block* lists_[kClasses][1u << kSubBits] = {};  // free blocks, newest first
  std::vector<std::pair<void*, std::size_t>> spans_;
  std::size_t mapped_ = 0;
};

// An allocator for std::vector whose room comes from an ArrayHeap (from
// malloc() when it has none), and whose resize() leaves new elements of
// trivial types uninitialised (as UninitializedVector's): for arrays that
// grow by the thousand and are written in full right after they do.
template <typename T>
struct ArrayHeapAllocator : DefaultInitConstruct {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  ArrayHeapAllocator() = default;
  explicit ArrayHeapAllocator(ArrayHeap* from) noexcept : heap(from) {}
  template <typename U>
  explicit ArrayHeapAllocator(const ArrayHeapAllocator<U>& other) noexcept : heap(other.heap) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (heap != nullptr) return static_cast<T*>(heap->allocate(n * sizeof(T)));
    void* const p = std::malloc(n * sizeof(T) + (n == 0 ? 1 : 0));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t /*n*/) noexcept {
    if (heap != nullptr) {
      heap->free(p);
    } else {
      std::free(p);
    }
  }
  friend bool operator==(const ArrayHeapAllocator& a, const ArrayHeapAllocator& b) {
    return a.heap == b.heap;
  }

  ArrayHeap* heap = nullptr;
};

template <typename T>
using ArrayHeapVector = std::vector<T, ArrayHeapAllocator<T>>;

}  // namespace netsift
