// classifyIpv4() and classifyMac(): with SSE2 (part of every x86-64
// processor, so no dispatch is needed) sixteen bytes at a time; on targets
// without it, the scalar classifier, forwarded. The byte tests are
// sse2_bytes.h's.
#include "extract/scan/anchors.h"

#include "extract/scan/sse2_bytes.h"

namespace netsift {

#if defined(__SSE2__)

using namespace sse2_bytes;

Ipv4Classes classifyIpv4(const char* p) {
  Ipv4Classes c;
  for (unsigned k = 0; k < kAnchorBlock / 16; ++k) {
    const __m128i v = load(p + std::size_t{16} * k);
    c.dots |= bitsOf(equals(v, '.'), k);
    c.digits |= bitsOf(digits(v), k);
  }
  return c;
}

MacClasses classifyMac(const char* p) {
  MacClasses c;
  for (unsigned k = 0; k < kAnchorBlock / 16; ++k) {
    const __m128i v = load(p + std::size_t{16} * k);
    c.dots |= bitsOf(equals(v, '.'), k);
    c.pairSeparators |= bitsOf(pairSeparators(v), k);
    c.hexDigits |= bitsOf(hexDigits(v), k);
  }
  return c;
}

#else

Ipv4Classes classifyIpv4(const char* p) { return classifyIpv4Scalar(p); }
MacClasses classifyMac(const char* p) { return classifyMacScalar(p); }

#endif

}  // namespace netsift
