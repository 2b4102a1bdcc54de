// Internal to the scanner (src/extract/scan): the SSE2 byte tests that the
// classifiers of anchors.cc and line_runs.cc share, 16 bytes at a time, one
// 0xff lane for each byte in the class. Ranges are tested with wrap-around
// subtraction and an unsigned minimum: x - lo <= hi - lo exactly when
// lo <= x <= hi.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

namespace netsift::sse2_bytes {

inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i equals(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// Signed, as the instruction: bytes above 127 are below every ASCII byte.
inline __m128i above(__m128i v, char c) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(c)); }

inline __m128i inRange(__m128i v, char lo, char hi) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(lo));
  const __m128i span = _mm_set1_epi8(static_cast<char>(hi - lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, span), t);
}

inline __m128i digits(__m128i v) { return inRange(v, '0', '9'); }

inline __m128i hexDigits(__m128i v) {
  // Setting bit 0x20 maps A-F onto a-f and nothing else onto a-f.
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  return _mm_or_si128(digits(v), inRange(lower, 'a', 'f'));
}

// ":" and "-", the separators of a MAC address's six pairs.
inline __m128i pairSeparators(__m128i v) { return _mm_or_si128(equals(v, ':'), equals(v, '-')); }

// The lanes of `m` as bits 16k to 16k + 15 of a 64-bit mask.
inline std::uint64_t bitsOf(__m128i m, unsigned k) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
}

}  // namespace netsift::sse2_bytes

#endif
