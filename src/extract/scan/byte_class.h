// Byte classes for the address scanners: one 256-entry table, one bit per
// class, and one-line predicates on top. Only ASCII bytes belong to any class;
// a byte of value 128 or above is in none, so it can never be part of an
// address, whatever encoding it comes from.
//
//   isDigit('7') && isHex('f') && isMacSeparator('-') && !isDigit('\xd9')
#pragma once

#include <array>
#include <cstdint>

namespace netsift {

enum ByteClass : std::uint8_t {
  kDigitClass = 1,         // 0-9
  kHexClass = 2,           // 0-9 a-f A-F
  kDotClass = 4,           // .
  kPairSeparatorClass = 8  // : and -, between the pairs of a six-pair MAC
};

inline constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigitClass | kHexClass;
  for (int c = 'a'; c <= 'f'; ++c) t[c] = kHexClass;
  for (int c = 'A'; c <= 'F'; ++c) t[c] = kHexClass;
  t['.'] = kDotClass;
  t[':'] = kPairSeparatorClass;
  t['-'] = kPairSeparatorClass;
  return t;
}();

inline bool hasClass(char c, std::uint8_t cls) {
  return (kByteClasses[static_cast<unsigned char>(c)] & cls) != 0;
}
inline bool isDigit(char c) { return hasClass(c, kDigitClass); }
inline bool isHex(char c) { return hasClass(c, kHexClass); }
inline bool isDot(char c) { return c == '.'; }
inline bool isPairSeparator(char c) { return hasClass(c, kPairSeparatorClass); }
// Any byte that can follow the first pair or group of a MAC address.
inline bool isMacSeparator(char c) { return hasClass(c, kDotClass | kPairSeparatorClass); }

// Bytes that no address of the mode can contain, after which input may be
// cut into pieces scanned apart: IPv4 addresses hold only digits and '.',
// MAC addresses only hex digits, ':', '-' and '.'.
inline bool isIpv4Cut(char c) { return !hasClass(c, kDigitClass | kDotClass); }
inline bool isMacCut(char c) { return !hasClass(c, kHexClass | kDotClass | kPairSeparatorClass); }

}  // namespace netsift
