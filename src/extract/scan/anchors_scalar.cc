// The scalar byte classifier: a class-table lookup per byte.
#include "extract/scan/anchors.h"
#include "extract/scan/byte_class.h"

namespace netsift {

Ipv4Classes classifyIpv4Scalar(const char* p) {
  Ipv4Classes c;
  for (unsigned i = 0; i < kAnchorBlock; ++i) {
    // The one must be 64 bits wide before the shift, since i goes up to 63.
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (isDot(p[i])) c.dots |= bit;
    if (isDigit(p[i])) c.digits |= bit;
  }
  return c;
}

MacClasses classifyMacScalar(const char* p) {
  MacClasses c;
  for (unsigned i = 0; i < kAnchorBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    // For "a:1." followed by NUL bytes, dots ends as 0b1000, pairSeparators as 0b0010 and
    // hexDigits as 0b0101.
    if (isDot(p[i])) c.dots |= bit;
    if (isPairSeparator(p[i])) c.pairSeparators |= bit;
    if (isHex(p[i])) c.hexDigits |= bit;
  }
  return c;
}

}  // namespace netsift
