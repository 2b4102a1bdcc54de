// SSE2 anchors: part of every x86-64 processor, so no dispatch is needed.
// Byte classes are computed with wrap-around subtraction and an unsigned
// minimum: x - lo <= hi - lo exactly when lo <= x <= hi.
#include <emmintrin.h>

#include "extract/anchors.h"

namespace netsift {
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

std::uint64_t movemask(__m128i m) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
}

}  // namespace

std::uint64_t ipv4Anchors(const char* p) {
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < kAnchorBlock; k += 16) {
    const char* q = p + k;
    const __m128i dots = _mm_cmpeq_epi8(load(q), _mm_set1_epi8('.'));
    if (_mm_movemask_epi8(dots) == 0) continue;
    const __m128i around = _mm_and_si128(digits(load(q - 1)), digits(load(q + 1)));
    bits |= movemask(_mm_and_si128(dots, around)) << k;
  }
  return bits;
}

std::uint64_t macAnchors(const char* p) {
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < kAnchorBlock; k += 16) {
    const char* q = p + k;
    const __m128i v = load(q);
    const __m128i seps = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    if (_mm_movemask_epi8(seps) == 0) continue;
    const __m128i around = _mm_and_si128(hexDigits(load(q - 1)), hexDigits(load(q + 1)));
    bits |= movemask(_mm_and_si128(seps, around)) << k;
  }
  return bits;
}

}  // namespace netsift
