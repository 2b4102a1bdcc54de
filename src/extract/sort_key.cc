/*
 * Builds fixed-size keys by length class and compares them, reading the list's texts again only
 * when all words tie and a text exceeds 24 bytes.
 */
#include "extract/sort_key.h"

#include <string_view>

#include "extract/big_endian.h"

namespace netsift {
namespace {

constexpr std::size_t kKeyBytes = sizeof(SortKey::words);

}  // namespace

SortKey makeKey(const EntryList& list, EntryList::Handle h) {
  const std::string_view text = list.text(h);
  const char* p = text.data();
  const std::size_t n = text.size();
  // Branching on length keeps each full 8-byte load within the text.
  if (n <= 8) return {{headWord(p, n), 0, 0}, h};
  if (n <= 16) return {{load64BigEndian(p), tailWord(p, n), 0}, h};
  if (n <= kKeyBytes) {
    // Stepping 8 bytes in gives tailWord() a length of 9 to 16 again: 17 bytes pass 9.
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
  // "1" and "1\0" pad to equal words; lengths 1 and 2 give -1.
  if (la <= kKeyBytes && lb <= kKeyBytes) {
    // Equal padded bytes: the shorter one is a prefix of the other.
    return la == lb ? 0 : (la < lb ? -1 : 1);
  }
  return list.text(a.handle).compare(list.text(b.handle));
}

}  // namespace netsift
