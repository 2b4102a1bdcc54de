// A hash set of the texts of one entry list, behind unique() and
// sortEntries(): insertAll() reports the first occurrence of each text and,
// when asked, counts how often each one occurs.
//
// Each text is held as a key: its first 24 bytes, zero-padded, as three
// big-endian words, and the handle of its first occurrence, whose low bits
// are its length. Comparing keys word by word therefore orders them as the
// texts compare byte-wise, except that two keys with equal words may still
// differ beyond 24 bytes or in trailing NULs; compareKeys() settles those
// from the texts. Addresses are at most 17 bytes, so they are compared and
// hashed without touching the list's chunks.
//
// Open addressing with linear probing; the keys sit in the slots themselves,
// so a lookup costs one cache miss at most, and lookups are issued a few
// entries ahead so that their misses overlap. The table doubles whenever it
// is half full: insertAll() is O(n) in the number of entries, and the table
// takes 64 bytes per distinct text (72 when counting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "extract/entry_list.h"
#include "extract/large_array.h"

namespace netsift {

struct DistinctKey {
  std::uint64_t words[3];
  EntryList::Handle first;
};

// The length of a key's text: an EntryList handle keeps it in its low 8 bits.
inline std::size_t keyLength(const DistinctKey& k) {
  return static_cast<std::size_t>(k.first & 0xff);
}

// The key of the text of `h` in `list`.
DistinctKey makeKey(const EntryList& list, EntryList::Handle h);

// Byte-wise order of the texts behind two keys of `list`: negative, 0, positive.
int compareKeys(const EntryList& list, const DistinctKey& a, const DistinctKey& b);

// compareKeys(list, a, b) < 0, deciding inline on the words when they differ.
inline bool keyLess(const EntryList& list, const DistinctKey& a, const DistinctKey& b) {
  if (a.words[0] != b.words[0]) return a.words[0] < b.words[0];
  if (a.words[1] != b.words[1]) return a.words[1] < b.words[1];
  if (a.words[2] != b.words[2]) return a.words[2] < b.words[2];
  return compareKeys(list, a, b) < 0;
}

class DistinctTable {
 public:
  DistinctTable(const EntryList& list, bool counting);
  DistinctTable(const DistinctTable&) = delete;
  DistinctTable& operator=(const DistinctTable&) = delete;

  // Inserts the texts of handles[from..to) in order and appends to `firsts`
  // each handle whose text was not in the table yet.
  void insertAll(const std::vector<EntryList::Handle>& handles, std::size_t from, std::size_t to,
                 std::vector<EntryList::Handle>* firsts);

  // The number of distinct texts inserted so far.
  std::size_t size() const { return size_; }

  struct Counted {
    DistinctKey key;
    std::size_t count;
  };
  // Every distinct text with its count (0 unless counting), in no order.
  std::vector<Counted> counted() const;

 private:
  static constexpr EntryList::Handle kEmpty = ~EntryList::Handle{0};

  std::uint64_t hashOf(const DistinctKey& k) const;
  // Finds the key or the empty slot where it belongs.
  std::size_t find(const DistinctKey& k, std::uint64_t hash) const;
  // Empty slots, twice as many as now; the old ones are handed back.
  void resize(std::size_t capacity, LargeArray<DistinctKey>* oldSlots,
              LargeArray<std::size_t>* oldCounts);
  void grow();

  const EntryList& list_;
  const bool counting_;
  LargeArray<DistinctKey> slots_;   // first == kEmpty marks an empty slot
  LargeArray<std::size_t> counts_;  // parallel to slots_ when counting
  std::size_t capacity_ = 0;        // a power of two
  unsigned shift_ = 64;             // 64 - log2(capacity_): a hash's top bits pick its slot
  std::size_t size_ = 0;
};

// A set of texts that live elsewhere, each held by the 32-bit position of
// its first occurrence: `textAt(position)` gives the text back. A slot is
// the position alone, so with the table at most half full a text costs 8
// bytes, 12 while it doubles, where a DistinctTable costs 64; in exchange a
// lookup fetches the text of each slot it compares with.
//
//   PositionSet<TextAt> set{TextAt{...}};
//   if (set.insert(text, PositionSet<TextAt>::hashOf(text), position)) ...
template <typename TextAt>
class PositionSet {
 public:
  // The most positions a set holds: its slots are numbered by 32 bits.
  static constexpr std::size_t kMaxSize = std::size_t{1} << 31;

  explicit PositionSet(TextAt textAt) : textAt_(textAt) { resize(64); }

  static std::uint64_t hashOf(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = (n + 1) * 0x9e3779b97f4a7c15u;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      h = (h ^ w) * 0xbf58476d1ce4e5b9u;
      h ^= h >> 31;
    }
    if (i < n) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + i, n - i);
      h = (h ^ w) * 0x94d049bb133111ebu;
      h ^= h >> 29;
    }
    h = (h ^ (h >> 32)) * 0xd6e8feb86659fd93u;
    return h ^ (h >> 32);
  }

  // Room for `more` texts beyond size() without doubling, so that slots
  // fetched ahead stay where they are.
  void reserve(std::size_t more) {
    std::size_t capacity = slots_.size();
    while (2 * (size_ + more) > capacity) capacity *= 2;
    if (capacity != slots_.size()) resize(capacity);
  }
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[slotOf(hash)]); }

  // Adds `text`, found at `position`, unless an equal text is in the set
  // already; returns whether it was new. size() must stay below kMaxSize.
  bool insert(std::string_view text, std::uint64_t hash, std::uint32_t position) {
    if (2 * (size_ + 1) > slots_.size()) reserve(1);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotOf(hash);; i = (i + 1) & mask) {
      std::uint32_t& slot = slots_[i];
      if (slot == kEmpty) {
        slot = position;
        ++size_;
        return true;
      }
      if (textAt_(slot) == text) return false;
    }
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  std::size_t slotOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }
  void resize(std::size_t capacity) {
    std::vector<std::uint32_t> old(capacity, kEmpty);
    old.swap(slots_);
    shift_ = static_cast<unsigned>(64 - __builtin_ctzll(capacity));
    const std::size_t mask = capacity - 1;
    for (const std::uint32_t s : old) {
      if (s == kEmpty) continue;
      std::size_t i = slotOf(hashOf(textAt_(s)));
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  TextAt textAt_;
  std::vector<std::uint32_t> slots_;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace netsift
