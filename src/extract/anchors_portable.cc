/*
 * Checks each byte and its two neighbours in turn, without vector instructions.
 */
#include "extract/anchors.h"
#include "extract/byte_class.h"

namespace netsift {

std::uint64_t ipv4AnchorsPortable(const char* p) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < kAnchorBlock; ++i) {
    // Unsigned i - 1 would wrap at i = 0; the cast makes it p[-1].
    if (isDot(p[i]) && isDigit(p[static_cast<int>(i) - 1]) && isDigit(p[i + 1])) {
      bits |= std::uint64_t{1} << i;
    }
  }
  return bits;
}

std::uint64_t macAnchorsPortable(const char* p) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < kAnchorBlock; ++i) {
    if (isMacSeparator(p[i]) && isHex(p[static_cast<int>(i) - 1]) && isHex(p[i + 1])) {
      // The one is 64 bits wide because i reaches 63, past the width of an int.
      bits |= std::uint64_t{1} << i;
    }
  }
  return bits;
}

}  // namespace netsift
