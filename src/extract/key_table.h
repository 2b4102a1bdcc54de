// One shard of the key sets behind first_seen.h and entry_counts.h: an open
// addressing table of entry keys (entry_key.h), with linear probing, and
// beside each key, for a table that counts, a 16-bit count.
//
// A slot is the key itself (kNoEntryKey when empty), so a table holds no
// texts and its keys are rehashed from themselves when it grows. A key's
// low four bits are always clear; the table ignores them when it compares,
// so that a counting table may mark a key there (entry_counts.cc does).
//
// Memory: the table grows once it is kMaxLoad full, to kGrowth times its
// size, so it is between kMaxLoad / kGrowth and kMaxLoad full: 10 to 15
// bytes a key with keys alone (8 bytes a slot), 12.5 to 19 with counts. The
// old and the new slots live together only while one table grows, which is
// why the sets keep many small tables (shards) rather than one large one.
// Keys from 2 MiB on fill whole huge pages (large_array.h), so such a table
// grows by whole pages: the one step from one page to two doubles it.
//
// Hash bits: the caller picks the shard with the hash's top bits; the
// table takes the kShardBits bits below them to choose the home slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "extract/entry_key.h"
#include "extract/large_array.h"

namespace netsift {

class KeyTable {
 public:
  static constexpr unsigned kShardBits = 8;  // the most a caller may use
  static constexpr std::uint64_t kMark = 0xf;
  static constexpr double kMaxLoad = 0.8;
  static constexpr double kGrowth = 1.5;

  explicit KeyTable(bool counted) : counted_(counted) { resize(kFirstCapacity); }
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
  KeyTable(KeyTable&&) noexcept = default;
  KeyTable& operator=(KeyTable&&) noexcept = default;

  // Fetches the home slot of `hash` into the cache.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&keys_[homeOf(hash)]); }

  // The slot of `key` (its mark ignored), adding the key if it is not
  // there; *added says which. Grows first when the table is full. Throws
  // std::bad_alloc if it cannot grow, the table unchanged.
  std::size_t insert(std::uint64_t key, std::uint64_t hash, bool* added) {
    if (size_ >= limit_) grow();
    for (std::size_t i = homeOf(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
      const std::uint64_t k = keys_[i];
      if (k == kNoEntryKey) {
        keys_[i] = key;
        if (counted_) counts_[i] = 0;
        ++size_;
        *added = true;
        return i;
      }
      if ((k & ~kMark) == key) {
        *added = false;
        return i;
      }
    }
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // The bytes of the slots.
  std::size_t bytes() const { return capacity_ * (sizeof(std::uint64_t) + countBytes()); }

  // Slot i: a key (marks included) or kNoEntryKey, and its count.
  std::uint64_t& keyAt(std::size_t i) { return keys_[i]; }
  std::uint16_t& countAt(std::size_t i) { return counts_[i]; }

  // Lets every slot go.
  void release() {
    keys_.reset();
    counts_.reset();
    capacity_ = limit_ = size_ = 0;
  }

 private:
  static constexpr std::size_t kFirstCapacity = 64;

  std::size_t countBytes() const { return counted_ ? sizeof(std::uint16_t) : 0; }

  std::size_t homeOf(std::uint64_t hash) const {
    return static_cast<std::size_t>((((hash << kShardBits) >> 32) * capacity_) >> 32);
  }

  void grow() {
    auto capacity = static_cast<std::size_t>(static_cast<double>(capacity_) * kGrowth);
    // Keys from 2 MiB on take whole huge pages (large_array.h): a table
    // that size grows by whole pages, at least one and at most kGrowth
    // times, so that no page is left part empty.
    constexpr std::size_t kPageSlots = kHugePageSize / sizeof(std::uint64_t);
    if (capacity >= kPageSlots) {
      capacity = std::max(capacity / kPageSlots, capacity_ / kPageSlots + 1) * kPageSlots;
    }
    resize(capacity);
  }

  void resize(std::size_t capacity) {
    LargeArray<std::uint64_t> keys = allocateLarge<std::uint64_t>(capacity);
    LargeArray<std::uint16_t> counts;
    if (counted_) counts = allocateLarge<std::uint16_t>(capacity);
    std::fill_n(keys.get(), capacity, kNoEntryKey);
    keys.swap(keys_);
    counts.swap(counts_);
    const std::size_t oldCapacity = std::exchange(capacity_, capacity);
    limit_ = static_cast<std::size_t>(static_cast<double>(capacity) * kMaxLoad);
    for (std::size_t s = 0; s < oldCapacity; ++s) {
      const std::uint64_t key = keys[s];
      if (key == kNoEntryKey) continue;
      std::size_t i = homeOf(hashKey(key & ~kMark));
      while (keys_[i] != kNoEntryKey) i = i + 1 == capacity_ ? 0 : i + 1;
      keys_[i] = key;
      if (counted_) counts_[i] = counts[s];
    }
  }

  bool counted_;
  LargeArray<std::uint64_t> keys_;
  LargeArray<std::uint16_t> counts_;
  std::size_t capacity_ = 0;
  std::size_t limit_ = 0;
  std::size_t size_ = 0;
};

}  // namespace netsift
