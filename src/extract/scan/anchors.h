// Internal to the scanner (src/extract/scan): other code uses scanner.h and
// block_scanner.h.
//
// Anchors: the bytes at which an address can have its first separator.
//
// The scanner finds these 64 bytes at a time and tries to match only at them,
// so text without addresses is skipped at the cost of a few vector
// instructions per 16 bytes. A separator is "flanked" when the bytes on both
// sides of it could belong to the same address, and the anchors are:
//
//   IPv4: a flanked "." (digits on both sides) that has another flanked "."
//         two to four bytes further on, which has a third one two to four
//         bytes further on: the three full stops of a dotted quad.
//   MAC:  a flanked ":" or "-" (hex digits on both sides) followed by four
//         more at steps of three bytes, the five separators of the six-pair
//         form; or a flanked "." with another one five bytes further on, the
//         two full stops of the three-group form.
//
// Anchors are a necessary condition only: the scanner still matches in full.
//
// The work is split in two. classify*() turns 64 bytes into bit masks, one
// bit per byte and class; it is the only part that depends on the target:
// anchors.cc uses SSE2 where the compiler targets it and forwards to the
// scalar version (anchors_scalar.cc) elsewhere. *Anchors() then applies
// the rules above with shifts and ANDs to the masks of three consecutive
// 64-byte blocks, giving the anchors of the middle one: a block's anchors
// depend on the last byte before it and on up to 13 bytes after it. Beyond
// the ends of the input the caller classifies NUL bytes, which are in no
// class.
#pragma once

#include <cstdint>

namespace netsift {

inline constexpr unsigned kAnchorBlock = 64;

struct Ipv4Classes {
  std::uint64_t dots = 0;
  std::uint64_t digits = 0;
};

struct MacClasses {
  std::uint64_t dots = 0;
  std::uint64_t pairSeparators = 0;  // ":" and "-"
  std::uint64_t hexDigits = 0;
};

// Bit i describes p[i], for i in [0, 64).
Ipv4Classes classifyIpv4(const char* p);
MacClasses classifyMac(const char* p);

// The same, byte by byte with the class table (anchors_scalar.cc): what
// targets without SSE2 use, and what tests hold the SSE2 version against.
Ipv4Classes classifyIpv4Scalar(const char* p);
MacClasses classifyMacScalar(const char* p);

namespace anchor_bits {

// Bit j of the result is bit j + k of the 128-bit mask high:low, 0 < k < 64.
inline std::uint64_t ahead(std::uint64_t low, std::uint64_t high, unsigned k) {
  return (low >> k) | (high << (64 - k));
}

// Separators with a byte of `inside` on both sides. `before` is the block
// before, `after` the block after; only their edge bits are used.
inline std::uint64_t flanked(std::uint64_t separators, std::uint64_t before, std::uint64_t inside,
                             std::uint64_t after) {
  return separators & ((inside << 1) | (before >> 63)) & ((inside >> 1) | (after << 63));
}

}  // namespace anchor_bits

inline std::uint64_t ipv4Anchors(const Ipv4Classes& prev, const Ipv4Classes& cur,
                                 const Ipv4Classes& next) {
  using namespace anchor_bits;
  // Text without a full stop before a digit is done at once.
  if ((cur.dots & ahead(cur.digits, next.digits, 1)) == 0) return 0;
  // The block after only needs to be right in its first few bits.
  const std::uint64_t first = flanked(cur.dots, prev.digits, cur.digits, next.digits);
  const std::uint64_t firstNext = flanked(next.dots, cur.digits, next.digits, 0);
  auto within2to4 = [](std::uint64_t low, std::uint64_t high) {
    return ahead(low, high, 2) | ahead(low, high, 3) | ahead(low, high, 4);
  };
  const std::uint64_t second = first & within2to4(first, firstNext);
  const std::uint64_t secondNext = firstNext & within2to4(firstNext, 0);
  return first & within2to4(second, secondNext);
}

inline std::uint64_t macAnchors(const MacClasses& prev, const MacClasses& cur,
                                const MacClasses& next) {
  using namespace anchor_bits;
  if ((cur.dots | cur.pairSeparators) == 0) return 0;
  const std::uint64_t pairs =
      flanked(cur.pairSeparators, prev.hexDigits, cur.hexDigits, next.hexDigits);
  const std::uint64_t pairsNext = flanked(next.pairSeparators, cur.hexDigits, next.hexDigits, 0);
  const std::uint64_t groups = flanked(cur.dots, prev.hexDigits, cur.hexDigits, next.hexDigits);
  const std::uint64_t groupsNext = flanked(next.dots, cur.hexDigits, next.hexDigits, 0);
  const std::uint64_t sixPairs = pairs & ahead(pairs, pairsNext, 3) & ahead(pairs, pairsNext, 6) &
                                 ahead(pairs, pairsNext, 9) & ahead(pairs, pairsNext, 12);
  const std::uint64_t threeGroups = groups & ahead(groups, groupsNext, 5);
  return sixPairs | threeGroups;
}

}  // namespace netsift
