/*
 * Takes small blocks from malloc() and blocks of 2 MiB or more from aligned_alloc(), both of which
 * FreeMemory can release with free().
 */
#include "extract/large_array.h"

#include <sys/mman.h>

namespace netsift {

void* allocateLargeBytes(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) throw std::bad_alloc();
  std::size_t bytes = count * size;
  // malloc(0) may return null, which would be mistaken for running out of memory.
  if (bytes == 0) bytes = 1;
  if (bytes < kHugePageSize) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  if (bytes > static_cast<std::size_t>(-1) - kHugePageSize) throw std::bad_alloc();
  // Rounded up to whole huge pages: 3 MiB becomes 4 MiB.
  bytes = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  void* p = std::aligned_alloc(kHugePageSize, bytes);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
  return p;
}

}  // namespace netsift
