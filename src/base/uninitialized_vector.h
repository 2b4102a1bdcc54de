// A std::vector whose resize() leaves new elements of trivial types
// uninitialised: for arrays that are written in full right after they
// grow (a scatter's targets), where zeroing them first is a pass over
// memory for nothing.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace netsift {

// What an allocator that leaves new elements uninitialised adds to one
// that does not: construct() without arguments default-initialises.
struct DefaultInitConstruct {
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
struct DefaultInitAllocator : std::allocator<T>, DefaultInitConstruct {
  DefaultInitAllocator() = default;
  template <typename U>
  explicit DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
};

template <typename T>
using UninitializedVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace netsift
