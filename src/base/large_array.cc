#include "base/large_array.h"

#include <sys/mman.h>

#include <cstdint>

namespace netsift {
namespace {

// Arrays from this size on are mapped on their own. Below it they come from
// malloc(), whose heaps (one per thread that allocates) may keep what is
// freed; above it, that could be megabytes for each of many threads.
constexpr std::size_t kMapFrom = std::size_t{256} << 10;

}  // namespace

void* mapPages(std::size_t bytes) {
  // An anonymous mapping takes no descriptor: -1 is what mmap(2) asks for.
  // cppcheck-suppress invalidFunctionArg
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void FreeMemory::operator()(void* p) const noexcept {
  if (mappedBytes == 0) {
    std::free(p);
  } else {
    ::munmap(p, mappedBytes);
  }
}

std::size_t mappedBytesFor(std::size_t bytes) {
  if (bytes < kMapFrom) return 0;
  if (bytes < kHugePageSize) return bytes;
  return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

void* allocateLargeBytes(std::size_t count, std::size_t size, std::size_t* mappedBytes) {
  *mappedBytes = 0;
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) throw std::bad_alloc();
  std::size_t bytes = count * size;
  if (bytes == 0) bytes = 1;
  if (bytes < kMapFrom) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  if (bytes > static_cast<std::size_t>(-1) / 2 - kHugePageSize) throw std::bad_alloc();
  if (bytes < kHugePageSize) {
    *mappedBytes = bytes;
    return mapPages(bytes);
  }
  bytes = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  // One huge page more than needed, so that an aligned start lies inside;
  // the parts before and after it are unmapped again.
  const std::size_t reserved = bytes + kHugePageSize;
  char* const mapped = static_cast<char*>(mapPages(reserved));
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(mapped) % kHugePageSize;
  const std::size_t skip = misalignment == 0 ? 0 : kHugePageSize - misalignment;
  char* const p = mapped + skip;
  if (skip != 0) ::munmap(mapped, skip);
  if (skip != kHugePageSize) ::munmap(p + bytes, kHugePageSize - skip);
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
  *mappedBytes = bytes;
  return p;
}

}  // namespace netsift
