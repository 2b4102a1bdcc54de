// Internal to src/input: other modules use input.h.
//
// Buffers that reads copy into.
//
// They start on a page boundary: on some machines the kernel copies file and
// pipe data into a buffer that starts a few bytes past a page boundary
// several times slower than into an aligned one.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace netsift {

struct FreeWithStdFree {
  void operator()(char* p) const { std::free(p); }
};
using ReadBuffer = std::unique_ptr<char[], FreeWithStdFree>;

// An uninitialised, page-aligned buffer of at least `size` bytes. Throws
// std::bad_alloc when there is no memory for it.
ReadBuffer makeReadBuffer(std::size_t size);

}  // namespace netsift
