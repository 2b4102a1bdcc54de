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

// The rank of each byte as a hex digit among the 22 in byte order, or 255.
inline constexpr auto kDigitRanks = [] {
  struct Table {
    unsigned char rank[256];
  } table{};
  for (unsigned c = 0; c < 256; ++c) {
    table.rank[c] = c >= '0' && c <= '9'   ? static_cast<unsigned char>(c - '0')
                    : c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 'A' + 10)
                    : c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 'a' + 16)
                                           : 255;
  }
  return table;
}();

inline unsigned digitRank(char c) { return kDigitRanks.rank[static_cast<unsigned char>(c)]; }
inline char digitOf(std::uint64_t rank) {
  return static_cast<char>(rank < 10 ? '0' + rank : rank < 16 ? 'A' + rank - 10 : 'a' + rank - 16);
}

// The rank of the digit pair at p in base 22, its digits' ranks or'ed
// into *seen (a rank of 255, bit 7, marks a byte that is no digit). A
// text's pairs are ranked apart and summed in a few steps, not in one
// chain of multiplications.
inline std::uint64_t pairRank(const char* p, unsigned* seen) {
  const unsigned a = digitRank(p[0]);
  const unsigned b = digitRank(p[1]);
  *seen |= a | b;
  return std::uint64_t{a} * kDigits + b;
}

inline bool macRank(std::string_view text, std::uint64_t* rank) {
  const char* p = text.data();
  constexpr std::uint64_t kPair = kDigits * kDigits;
  unsigned seen = 0;
  if (text.size() == 17) {
    // "hh?hh?hh?hh?hh?hh": the first pair, the form, then the rest in
    // mixed radix (22 a digit, 2 a separator) as two halves summed apart.
    const std::uint64_t first = pairRank(p, &seen);
    if (p[2] != ':' && p[2] != '-') return false;
    bool separators = true;
    std::uint64_t colon[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = p[5 + 3 * k];
      separators &= c == ':' || c == '-';
      colon[k] = c == ':' ? 1 : 0;
    }
    const std::uint64_t low =
        (pairRank(p + 3, &seen) * 2 + colon[0]) * kPair + pairRank(p + 6, &seen);
    const std::uint64_t high =
        (pairRank(p + 9, &seen) * 2 + colon[2]) * kPair + pairRank(p + 12, &seen);
    const std::uint64_t rest = (low * 2 + colon[1]) * (4 * kPair * kPair * kPair) +
                               (high * 2 + colon[3]) * kPair + pairRank(p + 15, &seen);
    *rank = first * kPerPrefix + (p[2] == ':' ? kColonRest + 10 * kDottedRest : 0) + rest;
    return separators && seen < 128;  // a rank of 255 marks a byte that is no digit
  }
  if (text.size() != 14 || p[4] != '.' || p[9] != '.') return false;
  // "hhhh.hhhh.hhhh": the first pair, the third digit (which chooses the
  // form), then nine digits in base 22, in two halves.
  const std::uint64_t first = pairRank(p, &seen);
  const unsigned third = digitRank(p[2]);
  seen |= third;
  const std::uint64_t a = std::uint64_t{digitRank(p[3])} * kDigits + digitRank(p[5]);
  const std::uint64_t b = pairRank(p + 6, &seen);
  const std::uint64_t c = std::uint64_t{digitRank(p[8])} * kDigits + digitRank(p[10]);
  const std::uint64_t d = pairRank(p + 11, &seen);
  const unsigned last = digitRank(p[13]);
  seen |= digitRank(p[3]) | digitRank(p[5]) | digitRank(p[8]) | digitRank(p[10]) | last;
  if (seen >= 128) return false;
  const std::uint64_t rest =
      (a * kPair + b) * (kPair * kPair * kDigits) + (c * kPair + d) * kDigits + last;
  *rank =
      first * kPerPrefix + third * kDottedRest + (third < 10 ? kColonRest : 2 * kColonRest) + rest;
  return true;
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
