#include "extract/sort_key.h"

#include <cstring>
#include <string_view>

namespace netsift {
namespace {

constexpr std::size_t kKeyBytes = sizeof(SortKey::words);

std::uint64_t load32BigEndian(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap32(w);
}

std::uint64_t load64BigEndian(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// The first up to eight bytes of p[0..n) as a zero-padded big-endian word,
// read with loads that stay inside p[0..n) (the bytes after an entry may be
// the end of its chunk) and go straight to registers.
std::uint64_t headWord(const char* p, std::size_t n) {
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
std::uint64_t tailWord(const char* p, std::size_t n) {
  return n > 8 ? load64BigEndian(p + n - 8) << (8 * (16 - n)) : 0;
}

}  // namespace

SortKey makeKey(const EntryList& list, EntryList::Handle h) {
  const std::string_view text = list.text(h);
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n <= 8) return {{headWord(p, n), 0, 0}, h};
  if (n <= 16) return {{load64BigEndian(p), tailWord(p, n), 0}, h};
  if (n <= kKeyBytes) {
    return {{load64BigEndian(p), load64BigEndian(p + 8), tailWord(p + 8, n - 8)}, h};
  }
  return {{load64BigEndian(p), load64BigEndian(p + 8), load64BigEndian(p + 16)}, h};
}

int compareKeys(const EntryList& list, const SortKey& a, const SortKey& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? -1 : 1;
  }
  const std::size_t la = keyLength(a);
  const std::size_t lb = keyLength(b);
  if (la <= kKeyBytes && lb <= kKeyBytes) {
    // Equal padded bytes: the shorter one is a prefix of the other.
    return la == lb ? 0 : (la < lb ? -1 : 1);
  }
  return list.text(a.handle).compare(list.text(b.handle));
}

}  // namespace netsift
