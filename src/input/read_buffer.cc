/*
 * Allocates whole pages and hands them to an owning pointer.
 */
#include "input/read_buffer.h"

#include <new>

namespace netsift {

ReadBuffer makeReadBuffer(std::size_t size) {
  constexpr std::size_t kPage = 4096;
  // aligned_alloc expects a multiple of the alignment, so 4097 becomes 8192.
  const std::size_t rounded = (size + kPage - 1) / kPage * kPage;
  void* p = std::aligned_alloc(kPage, rounded == 0 ? kPage : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return ReadBuffer(static_cast<char*>(p));
}

}  // namespace netsift
