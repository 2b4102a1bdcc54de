// Internal to the sets (src/extract/sets): other code uses first_seen.h and
// entry_counts.h.
//
// Packed keys: a text of up to 15 bytes from '.' to '<' (0x2e to 0x3c:
// '.', '/', the digits, ':', ';', '<'; every IPv4 address) held in one
// 64-bit word, four bits a byte, so that comparing two keys as numbers
// compares the texts byte-wise and equal keys are equal texts. The IPv4
// keys of the sets (entry_key.h) are these words, and the texts are made
// again from them.
//
// Byte i of the text goes to bits 63-4i..60-4i as the byte less 0x2d (1 to
// 15); past the text's end the bits are 0. A shorter text is thus a smaller
// number than any it is a prefix of, as byte-wise order wants. The low four
// bits are always zero.
//
//   packKey("1.2", &k) -> true, k == 0x4150'0000'0000'0000
//   unpackKey(k, buffer) == 3, the bytes "1.2" at the start of buffer
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "extract/sets/big_endian.h"

namespace netsift {

inline constexpr std::size_t kMaxPackedLength = 15;

// A word that no text packs to: the low bits are never set.
inline constexpr std::uint64_t kNoPackedKey = ~std::uint64_t{0};

namespace packed_key_internal {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;
inline constexpr unsigned char kFirstByte = 0x2e;
inline constexpr unsigned char kLastByte = 0x3c;

// The first `count` bytes of the big-endian word `w` (the rest zero) as
// eight nibbles; sets *bad if one of them is outside the alphabet.
inline std::uint64_t packWord(std::uint64_t w, std::size_t count, bool* bad) {
  if (count == 0) return 0;
  const std::uint64_t inText = ~std::uint64_t{0} << (64 - 8 * count);
  // Padding becomes the first byte of the alphabet, so only text bytes can fail.
  const std::uint64_t t = w | (kOnes * kFirstByte & ~inText);
  const std::uint64_t below = (t - kOnes * kFirstByte) & ~t & kHighs;
  const std::uint64_t above = ((t + kOnes * (127 - kLastByte)) | t) & kHighs;
  *bad |= (below | above) != 0;
  std::uint64_t x = (t - kOnes * (kFirstByte - 1)) & inText;  // 1 to 15 a byte, then 0
  x = (x | (x >> 4)) & 0x00ff00ff00ff00ffu;
  x = (x | (x >> 8)) & 0x0000ffff0000ffffu;
  return (x | (x >> 16)) & 0x00000000ffffffffu;
}

}  // namespace packed_key_internal

// Sets *key to the key of `text` and returns true, or returns false if the
// text is too long or holds a byte outside the alphabet.
inline bool packKey(std::string_view text, std::uint64_t* key) {
  using packed_key_internal::packWord;
  const std::size_t n = text.size();
  if (n > kMaxPackedLength) return false;
  const char* p = text.data();
  bool bad = false;
  const std::uint64_t head = packWord(headWord(p, n < 8 ? n : 8), n < 8 ? n : 8, &bad);
  const std::uint64_t tail = n > 8 ? packWord(tailWord(p, n), n - 8, &bad) : 0;
  *key = head << 32 | tail;
  return !bad;
}

// Room unpackKey() needs: a whole number of words.
inline constexpr std::size_t kUnpackRoom = 16;

namespace packed_key_internal {

// The eight nibbles of `half` (first in the top bits) as eight bytes of
// text, first in the lowest address.
inline void unpackHalf(std::uint64_t half, char* out) {
  std::uint64_t x = half & 0xffffffffu;
  x = (x | (x << 16)) & 0x0000ffff0000ffffu;
  x = (x | (x << 8)) & 0x00ff00ff00ff00ffu;
  x = (x | (x << 4)) & 0x0f0f0f0f0f0f0f0fu;
  x = __builtin_bswap64(x) + kOnes * (kFirstByte - 1);
  std::memcpy(out, &x, sizeof x);
}

}  // namespace packed_key_internal

// Writes the text of `key` to `out` (room for kUnpackRoom bytes, some past
// the text written over) and returns its length.
inline std::size_t unpackKey(std::uint64_t key, char* out) {
  packed_key_internal::unpackHalf(key >> 32, out);
  packed_key_internal::unpackHalf(key, out + 8);
  // Every byte of the text is a nonzero nibble, and every nibble after it zero.
  return key == 0 ? 0 : 16 - static_cast<std::size_t>(__builtin_ctzll(key)) / 4;
}

}  // namespace netsift
