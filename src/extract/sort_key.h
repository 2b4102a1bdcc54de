// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// Sort keys for the texts of an entry list, behind sortEntries().
//
// A key is a text's first 24 bytes, zero-padded, as three big-endian words,
// and the text's handle, which also gives its length. Comparing keys word by word therefore orders
// them as the texts compare byte-wise, except that two keys with equal words may still differ
// beyond 24 bytes or in trailing NULs; compareKeys() settles those from the texts. Addresses are at
// most 17 bytes, so they are compared and ordered without touching the list's chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/entry_list.h"
#include "extract/prefetch.h"

namespace netsift {

struct SortKey {
  std::uint64_t words[3];
  EntryList::Handle handle;  // the text's handle
};

// The length of a key's text.
inline std::size_t keyLength(const SortKey& k) { return EntryList::lengthOf(k.handle); }

// The key of the text of `h` in `list`.
SortKey makeKey(const EntryList& list, EntryList::Handle h);

// Byte-wise order of the texts behind two keys of `list`: negative, 0, positive.
int compareKeys(const EntryList& list, const SortKey& a, const SortKey& b);

// compareKeys(list, a, b) < 0, deciding inline on the words when they differ.
inline bool keyLess(const EntryList& list, const SortKey& a, const SortKey& b) {
  if (a.words[0] != b.words[0]) return a.words[0] < b.words[0];
  if (a.words[1] != b.words[1]) return a.words[1] < b.words[1];
  if (a.words[2] != b.words[2]) return a.words[2] < b.words[2];
  return compareKeys(list, a, b) < 0;
}

// Calls visit(i, key) for each i in [from, to), in order, where key is
// makeKey(list, handles[i]), until a visit returns false; returns the i
// whose visit did, or `to`. The texts of the entries lie anywhere in the
// list's chunks, so each is fetched kLookAhead entries before its key is
// made, and their cache misses overlap. A visit may change handles[j] for
// any j <= i.
template <typename Visit>
std::size_t forEachKeyAhead(const EntryList& list, const EntryList::Handle* handles,
                            std::size_t from, std::size_t to, Visit visit) {
  for (std::size_t i = from; i < to; ++i) {
    if (i + kLookAhead < to) prefetch(list.text(handles[i + kLookAhead]).data());
    if (!visit(i, makeKey(list, handles[i]))) return i;
  }
  return to;
}

}  // namespace netsift
