// classifyIpv4() and classifyMac(): with SSE2 (part of every x86-64
// processor, so no dispatch is needed) sixteen bytes at a time; on targets
// without it, the scalar classifier, forwarded. Ranges are tested with
// wrap-around subtraction and an unsigned minimum: x - lo <= hi - lo exactly
// when lo <= x <= hi.
#include "extract/scan/anchors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace netsift {

#if defined(__SSE2__)

namespace {

__m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m128i inRange(__m128i v, char lo, char hi) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(lo));
  const __m128i span = _mm_set1_epi8(static_cast<char>(hi - lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, span), t);
}

__m128i digits(__m128i v) { return inRange(v, '0', '9'); }

__m128i hexDigits(__m128i v) {
  // Setting bit 0x20 maps A-F onto a-f and nothing else onto a-f.
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  return _mm_or_si128(digits(v), inRange(lower, 'a', 'f'));
}

__m128i equals(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

std::uint64_t bitsOf(__m128i m, unsigned k) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
}

}  // namespace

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
    c.pairSeparators |= bitsOf(_mm_or_si128(equals(v, ':'), equals(v, '-')), k);
    c.hexDigits |= bitsOf(hexDigits(v), k);
  }
  return c;
}

#else

Ipv4Classes classifyIpv4(const char* p) { return classifyIpv4Scalar(p); }
MacClasses classifyMac(const char* p) { return classifyMacScalar(p); }

#endif

}  // namespace netsift
