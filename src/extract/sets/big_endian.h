// Internal to the sets (src/extract/sets): other code uses first_seen.h and
// entry_counts.h.
//
// Loads of text bytes as big-endian words, so that comparing the words as
// numbers compares the bytes in order. Every load stays inside the text:
// the bytes after an entry may be the end of its chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace netsift {

inline std::uint64_t load32BigEndian(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap32(w);
}

inline std::uint64_t load64BigEndian(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// The first up to eight bytes of p[0..n) as a zero-padded big-endian word,
// read with loads that go straight to registers.
inline std::uint64_t headWord(const char* p, std::size_t n) {
  if (n >= 8) return load64BigEndian(p);
  if (n >= 4) {
    // Bytes 4..n-1 are the last n-4 bytes of the word at p + n - 4.
    const std::uint64_t tail = load32BigEndian(p + n - 4) << (8 * (8 - n));
    return (load32BigEndian(p) << 32) | (tail & 0xffffffffu);
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  }
  return w;
}

// Bytes 8..15 of a text of 8 to 16 bytes, padded: the last n-8 bytes of the
// word that ends the text, moved to the top.
inline std::uint64_t tailWord(const char* p, std::size_t n) {
  return n > 8 ? load64BigEndian(p + n - 8) << (8 * (16 - n)) : 0;
}

}  // namespace netsift
