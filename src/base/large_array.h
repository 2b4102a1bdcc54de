// Uninitialised arrays of trivial objects for big tables: the entry list's
// text chunks and blocks (entry_list.h), and the hash tables and key arrays
// of src/extract.
//
// Arrays of 256 KiB or more are mapped on their own; from 2 MiB on they are
// 2 MiB-aligned, and the
// kernel is asked to back them with huge pages: a table of hundreds of
// megabytes is then first touched with a few hundred page faults instead of
// tens of thousands, which on virtual machines costs more than filling it.
// The advice is only a hint; where it is not taken the array works the same.
// Being mapped, a large array goes back to the system the moment it is
// freed, rather than stay in the allocator's heap: a table that replaces
// another (a grown hash table, a shard's sorted keys) never holds both for
// longer than the copy.
//
// Allocation failure throws std::bad_alloc, as new does.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace netsift {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

struct FreeMemory {
  std::size_t mappedBytes = 0;  // 0: the memory came from malloc()
  void operator()(void* p) const noexcept;
};

template <typename T>
using LargeArray = std::unique_ptr<T[], FreeMemory>;

// Room for `count` objects of `size` bytes, aligned for any of them; sets
// *mappedBytes as FreeMemory wants it.
void* allocateLargeBytes(std::size_t count, std::size_t size, std::size_t* mappedBytes);

// Maps `bytes` of fresh, zeroed memory; munmap() frees it. Throws
// std::bad_alloc where the system has no room.
void* mapPages(std::size_t bytes);

// What FreeMemory::mappedBytes is for memory of `bytes` bytes from
// allocateLargeBytes().
std::size_t mappedBytesFor(std::size_t bytes);

template <typename T>
LargeArray<T> allocateLarge(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));
  std::size_t mapped = 0;
  T* p = static_cast<T*>(allocateLargeBytes(count, sizeof(T), &mapped));
  return LargeArray<T>(p, FreeMemory{mapped});
}

// An allocator for std::vector that takes its memory as large arrays do:
// a long vector is backed by huge pages and gone at once when freed.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  explicit LargeAllocator(const LargeAllocator<U>& /*other*/) {}
  T* allocate(std::size_t n) {
    std::size_t mapped = 0;
    return static_cast<T*>(allocateLargeBytes(n, sizeof(T), &mapped));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeMemory{mappedBytesFor(n * sizeof(T))}(p); }
  bool operator==(const LargeAllocator& /*other*/) const { return true; }
};

}  // namespace netsift
