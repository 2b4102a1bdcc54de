// Entry keys: one 64-bit word for each address text, so that the sets that
// drop or count repeats (first_seen.h, entry_counts.h) hold words, not
// texts. Equal keys are equal texts, a smaller key is a byte-wise smaller
// text, and the text is made again from the key.
//
// An IPv4 text's key is its packed key (packed_key.h): any text of up to 15
// bytes from '.' to '<', every IPv4 address among them.
//
// A MAC text's key is its rank, shifted up by four bits, among all texts of
// the two MAC forms in byte-wise order:
//   "hh?hh?hh?hh?hh?hh"  (17 bytes, each '?' a ':' or a '-', mixed freely)
//   "hhhh.hhhh.hhhh"     (14 bytes)
// where each h is one of the 22 bytes 0-9, A-F, a-f. Both forms agree up to
// their third byte, where a separator and a digit part ways, so the rank is
// that of the first two digits, then of the third byte among '-', the
// digits, ':' and the letters (each choosing one form), then of the rest in
// mixed radix (22 a digit, 2 a separator). There are 33 * 22^12 texts, so
// the rank fits in 59 bits. Case and separators are kept: "AA:..." and
// "aa:...", "aa-..." and "aa:..." are different texts with different keys.
//
// Every key has its low four bits clear, and none is kNoEntryKey.
//
//   entryKey(Mode::kMac, "00-11-22-33-44-55", &a), ... "0011.2233.4455", &b)
//   a < b, and entryText(Mode::kMac, b, buffer) gives "0011.2233.4455" back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/scan/scanner.h"
#include "extract/sets/packed_key.h"

namespace netsift {

// Room entryText() needs.
inline constexpr std::size_t kEntryTextRoom = 24;
// The longest text a key stands for.
inline constexpr std::size_t kMaxKeyedLength = 17;
inline constexpr std::uint64_t kNoEntryKey = kNoPackedKey;

namespace entry_key_internal {

inline constexpr std::uint64_t kDigits = 22;
// Texts of the colon form after a given first separator, per pair of first
// digits: ten digits and four separators to go.
inline constexpr std::uint64_t kColonRest = 16ull * 22 * 22 * 22 * 22 * 22 * 22 * 22 * 22 * 22 * 22;
// Texts of the dotted form after its first three digits: nine digits to go.
inline constexpr std::uint64_t kDottedRest = 22ull * 22 * 22 * 22 * 22 * 22 * 22 * 22 * 22;
// Texts per pair of first digits: two colon blocks and 22 dotted ones.
inline constexpr std::uint64_t kPerPrefix = 2 * kColonRest + kDigits * kDottedRest;

// The rank of a hex digit among the 22 in byte order, or 255.
inline unsigned digitRank(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 16);
  return 255;
}
inline char digitOf(std::uint64_t rank) {
  return static_cast<char>(rank < 10 ? '0' + rank : rank < 16 ? 'A' + rank - 10 : 'a' + rank - 16);
}

// Appends the digit at p to *rank in mixed radix; false if it is none.
inline bool addDigit(const char* p, std::uint64_t* rank) {
  const unsigned d = digitRank(*p);
  *rank = *rank * kDigits + d;
  return d != 255;
}

inline bool macRank(std::string_view text, std::uint64_t* rank) {
  const char* p = text.data();
  std::uint64_t r = 0;
  bool ok = true;
  if (text.size() == 17) {
    ok = addDigit(p, &r) && addDigit(p + 1, &r);
    r *= kPerPrefix;
    if (p[2] == ':') {
      r += kColonRest + 10 * kDottedRest;
    } else if (p[2] != '-') {
      return false;
    }
    std::uint64_t rest = 0;
    for (const std::size_t i : {3, 6, 9, 12, 15}) {
      // Two digits, then a separator (none after the last pair).
      ok &= addDigit(p + i, &rest);
      ok &= addDigit(p + i + 1, &rest);
      if (i == 15) break;
      const char separator = p[i + 2];
      ok &= separator == ':' || separator == '-';
      rest = rest * 2 + (separator == ':');
    }
    *rank = r + rest;
    return ok;
  }
  if (text.size() != 14 || p[4] != '.' || p[9] != '.') return false;
  ok = addDigit(p, &r) && addDigit(p + 1, &r);
  const unsigned third = digitRank(p[2]);
  if (!ok || third == 255) return false;
  r = r * kPerPrefix + third * kDottedRest + (third < 10 ? kColonRest : 2 * kColonRest);
  std::uint64_t rest = 0;
  for (const std::size_t i : {3, 5, 6, 7, 8, 10, 11, 12, 13}) ok &= addDigit(p + i, &rest);
  *rank = r + rest;
  return ok;
}

inline std::size_t macText(std::uint64_t rank, char* out) {
  const std::uint64_t prefix = rank / kPerPrefix;
  out[0] = digitOf(prefix / kDigits);
  out[1] = digitOf(prefix % kDigits);
  std::uint64_t r = rank % kPerPrefix;
  char colon = 0;
  if (r < kColonRest) {
    colon = '-';
  } else if (r >= kColonRest + 10 * kDottedRest && r < 2 * kColonRest + 10 * kDottedRest) {
    colon = ':';
    r -= kColonRest + 10 * kDottedRest;
  }
  if (colon != 0) {
    out[2] = colon;
    for (std::size_t i = 16; i > 2; --i) {
      if (i % 3 == 2) {
        out[i] = r % 2 == 1 ? ':' : '-';
        r /= 2;
      } else {
        out[i] = digitOf(r % kDigits);
        r /= kDigits;
      }
    }
    return 17;
  }
  r -= r < kColonRest + 10 * kDottedRest ? kColonRest : 2 * kColonRest;
  out[2] = digitOf(r / kDottedRest);
  r %= kDottedRest;
  out[4] = '.';
  out[9] = '.';
  for (const std::size_t i : {13, 12, 11, 10, 8, 7, 6, 5, 3}) {
    out[i] = digitOf(r % kDigits);
    r /= kDigits;
  }
  return 14;
}

}  // namespace entry_key_internal

// The number of MAC texts of both forms: every rank below it is one
// (entryText() of the rank shifted up by four bits).
inline constexpr std::uint64_t kMacTexts =
    entry_key_internal::kDigits * entry_key_internal::kDigits * entry_key_internal::kPerPrefix;

// Sets *key to the key of `text` and returns true, or returns false if the
// text has no key in `mode`.
inline bool entryKey(Mode mode, std::string_view text, std::uint64_t* key) {
  if (mode == Mode::kIpv4) return packKey(text, key);
  std::uint64_t rank = 0;
  if (!entry_key_internal::macRank(text, &rank)) return false;
  *key = rank << 4;
  return true;
}

// Writes the text of `key` (a key of `mode`) to `out`, which has room for
// kEntryTextRoom bytes, and returns its length.
inline std::size_t entryText(Mode mode, std::uint64_t key, char* out) {
  if (mode == Mode::kIpv4) return unpackKey(key, out);
  return entry_key_internal::macText(key >> 4, out);
}

// A hash of a key whose every bit depends on every bit of the key.
inline std::uint64_t hashKey(std::uint64_t key) {
  std::uint64_t h = (key ^ (key >> 31)) * 0xbf58476d1ce4e5b9u;
  h = (h ^ (h >> 29)) * 0x94d049bb133111ebu;
  return h ^ (h >> 32);
}

}  // namespace netsift
