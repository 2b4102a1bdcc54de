// A hash set of the texts of one entry list that numbers each distinct text in
// the order it was first inserted, and keeps its first handle and how often it
// was inserted. Behind both unique() and sortEntries().
//
// Each text is held as a key: its first 24 bytes, zero-padded, as three
// big-endian words, plus its length. Comparing keys word by word therefore
// orders them as the texts compare byte-wise, except that two keys with equal
// words may still differ beyond 24 bytes or in trailing NULs; compareTexts()
// settles those from the texts. Addresses are at most 17 bytes, so they are
// compared without touching the list's chunks.
//
// Open addressing with linear probing in a power-of-two table kept at most
// half full. insert() is amortised O(1) in the text length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "extract/entry_list.h"

namespace netsift {

struct DistinctKey {
  std::uint64_t words[3];
  EntryList::Handle first;  // the handle it was first inserted with
  std::uint32_t length;
  std::uint32_t hash;       // the high half of the text's hash
  std::size_t count;        // how many times it was inserted
};

// Builds the key of `text`, with count 0 and the given handle.
DistinctKey makeKey(std::string_view text, EntryList::Handle first);

// Byte-wise order of the texts behind two keys of `list`: negative, 0, positive.
int compareKeys(const EntryList& list, const DistinctKey& a, const DistinctKey& b);

class DistinctTable {
 public:
  explicit DistinctTable(const EntryList& list);

  // Inserts the text of `h` and returns true if it was not there yet.
  bool insert(EntryList::Handle h);

  // The distinct texts in order of first insertion.
  std::vector<DistinctKey>& keys() { return keys_; }

 private:
  static std::uint64_t hashKey(const DistinctKey& k, std::string_view text);
  bool sameText(const DistinctKey& a, const DistinctKey& b, std::string_view bText) const;
  void grow();

  const EntryList& list_;
  std::vector<DistinctKey> keys_;
  // Each slot: 0 for empty, else (hash high half << 32) | (key index + 1).
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace netsift
