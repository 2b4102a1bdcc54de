// Uninitialised arrays of trivial objects for the big tables of this module
// (entry text chunks, hash tables).
//
// Arrays of 2 MiB or more are 2 MiB-aligned and the kernel is asked to back
// them with huge pages: a table of hundreds of megabytes is then first
// touched with a few hundred page faults instead of tens of thousands, which
// on virtual machines costs more than filling it. The advice is only a hint;
// where it is not taken the array works the same.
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
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using LargeArray = std::unique_ptr<T[], FreeMemory>;

// Room for `count` objects; returns at least that many bytes aligned for T.
void* allocateLargeBytes(std::size_t count, std::size_t size);

template <typename T>
LargeArray<T> allocateLarge(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));
  return LargeArray<T>(static_cast<T*>(allocateLargeBytes(count, sizeof(T))));
}

}  // namespace netsift
