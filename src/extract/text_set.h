// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// The hash set behind every drop of repeats: while scanning (block_scanner.h),
// in unique() and when sortEntries() counts how often each text occurs.
//
// The texts live elsewhere. Each is known by an id the caller gives when it
// is first inserted, and `textOf(id)` must give the text back for as long as
// the set holds it: a position in an entry list, say. A slot is one word,
// the id and some bits of the text's hash, so a lookup compares texts only
// when those bits agree. The table is kept at most two thirds full, and its
// size need not be a power of two: a set reserved for n texts costs 12 bytes
// a text, one that doubles up to 24.
//
// Open addressing with linear probing; a hash's top bits pick the slot.
// Lookups of many texts overlap their cache misses when the hashes are made
// first and each slot is fetched a few lookups ahead:
//
//   TextSet<TextOf> set{TextOf{...}};
//   set.reserve(n);
//   forEachHashAhead(set, 0, n, [&](std::size_t j) { return set.hashOf(texts[j]); },
//                    [&](std::size_t i, std::uint64_t hash) {
//                      if (set.insertNew(texts[i], hash, id)) ...  // new
//                    });
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/large_array.h"
#include "extract/prefetch.h"

namespace netsift {

template <typename TextOf>
class TextSet {
 public:
  using Id = std::uint64_t;
  // Ids are below this; so is the number of texts a set holds.
  static constexpr Id kMaxId = (Id{1} << 40) - 1;

  explicit TextSet(TextOf textOf) : textOf_(textOf) { resize(kFirstCapacity); }
  TextSet(const TextSet&) = delete;
  TextSet& operator=(const TextSet&) = delete;

  // The hash of a text, for insert() and prefetch().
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

  // Room for `more` texts beyond size() without growing, so that slots
  // fetched ahead stay where they are.
  void reserve(std::size_t more) {
    const std::size_t need = size_ + more;
    // A set that holds texts at least doubles, so that growing by many
    // small reserves costs as little as growing by inserts.
    if (need > limit_) resize(std::max(need + need / 2 + 3, size_ == 0 ? 0 : 2 * capacity_));
  }
  void prefetch(std::uint64_t hash) const { netsift::prefetch(&slots_[slotOf(hash)]); }

  // The id of the text equal to `text` in the set; if there is none, `text`
  // is added with `id` (below kMaxId), and `id` is returned. `hash` is
  // hashOf(text).
  Id insert(std::string_view text, std::uint64_t hash, Id id) {
    if (size_ + 1 > limit_) resize(2 * capacity_);
    const std::uint64_t tag = tagOf(hash);
    for (std::size_t i = slotOf(hash);; i = next(i)) {
      std::uint64_t& slot = slots_[i];
      if (slot == kEmpty) {
        slot = tag | id;
        ++size_;
        return id;
      }
      if ((slot & kTagMask) == tag && textOf_(slot & kMaxId) == text) return slot & kMaxId;
    }
  }
  bool insertNew(std::string_view text, std::uint64_t hash, Id id) {
    return insert(text, hash, id) == id;
  }
  // The id of the text equal to `text` in the set, or kMaxId if there is
  // none. Only reads the set, so any number of threads may look up at once.
  Id find(std::string_view text, std::uint64_t hash) const {
    const std::uint64_t tag = tagOf(hash);
    for (std::size_t i = slotOf(hash);; i = next(i)) {
      const std::uint64_t slot = slots_[i];
      if (slot == kEmpty) return kMaxId;
      if ((slot & kTagMask) == tag && textOf_(slot & kMaxId) == text) return slot & kMaxId;
    }
  }

  std::size_t size() const { return size_; }
  // Forgets every text and gives back all but the smallest table.
  void clear() {
    size_ = 0;
    resize(kFirstCapacity);
  }

 private:
  static constexpr std::size_t kFirstCapacity = 64;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static constexpr std::uint64_t kTagMask = ~kMaxId;

  // The top hash bits, above the id. In a table of up to 2^kTagBits slots
  // they alone choose the slot, so that it grows without fetching a text;
  // the rest of them tell most texts that share a neighbourhood apart.
  static constexpr unsigned kTagBits = 24;
  static constexpr std::size_t kTagSlots = std::size_t{1} << kTagBits;
  static constexpr std::size_t kWideSlots = std::size_t{1} << 32;
  static std::uint64_t tagOf(std::uint64_t hash) { return hash & kTagMask; }
  // The hash's top bits scaled to the table's size.
  std::size_t slotOf(std::uint64_t hash) const {
    if (capacity_ <= kTagSlots) return static_cast<std::size_t>(((hash >> 40) * capacity_) >> 24);
    if (capacity_ <= kWideSlots) return static_cast<std::size_t>(((hash >> 32) * capacity_) >> 32);
    return static_cast<std::size_t>(hash % capacity_);
  }
  std::size_t next(std::size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }

  void resize(std::size_t capacity) {
    LargeArray<std::uint64_t> old = allocateLarge<std::uint64_t>(capacity);
    std::fill_n(old.get(), capacity, kEmpty);
    old.swap(slots_);
    const std::size_t oldCapacity = std::exchange(capacity_, capacity);
    limit_ = capacity / 3 * 2;
    for (std::size_t s = 0; s < oldCapacity && size_ != 0; ++s) {
      if (old[s] == kEmpty) continue;
      std::size_t i =
          slotOf(capacity <= kTagSlots ? old[s] & kTagMask : hashOf(textOf_(old[s] & kMaxId)));
      while (slots_[i] != kEmpty) i = next(i);
      slots_[i] = old[s];
    }
  }

  TextOf textOf_;
  LargeArray<std::uint64_t> slots_;
  std::size_t capacity_ = 0;
  std::size_t limit_ = 0;  // the most texts the table holds: two thirds of it
  std::size_t size_ = 0;
};

// Calls visit(i, hash) for each i in [from, to), in order, where hash is
// hashAt(i). Each hash is made kLookAhead positions early and its slot in
// `set` fetched then, so that the lookups' cache misses overlap. hashAt(j)
// is called before visit(i, ...) for every i < j, so a visit may change
// what lies at or before i. `set` should be reserved for what the visits
// insert, so that the slots fetched ahead stay where they are.
template <typename Set, typename HashAt, typename Visit>
void forEachHashAhead(const Set& set, std::size_t from, std::size_t to, HashAt hashAt,
                      Visit visit) {
  std::uint64_t hashes[kLookAhead];
  for (std::size_t j = from; j < to && j < from + kLookAhead; ++j) {
    hashes[j % kLookAhead] = hashAt(j);
    set.prefetch(hashes[j % kLookAhead]);
  }
  for (std::size_t i = from; i < to; ++i) {
    const std::uint64_t hash = hashes[i % kLookAhead];
    if (i + kLookAhead < to) {
      hashes[i % kLookAhead] = hashAt(i + kLookAhead);
      set.prefetch(hashes[i % kLookAhead]);
    }
    visit(i, hash);
  }
}

}  // namespace netsift
