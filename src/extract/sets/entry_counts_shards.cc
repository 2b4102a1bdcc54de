// EntryCounts' shards (entry_counts.h): merging their pending counts into
// the sorted ones, and summing in a table while the counts are mostly
// repeats.
#include <algorithm>
#include <utility>

#include "extract/sets/entry_counts.h"
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/radix_sort.h"

namespace netsift {

using entry_counts_internal::kAhead;
using entry_counts_internal::kCarried;
using entry_counts_internal::kCountMax;

namespace {

// Merges n counts sorted by key (keyOf(j), countOf(j), a key's counts
// side by side) into the m sorted ones of keys and counts: the sum of a
// key's counts goes to outKeys and outCounts (room for m + n), its lower 16
// bits there and the rest carried, its key marked. Returns the keys written.
template <typename KeyOf, typename CountOf, typename Carried>
std::size_t mergeCounts(const std::uint64_t* keys, const std::uint16_t* counts, std::size_t m,
                        std::size_t n, const KeyOf& keyOf, const CountOf& countOf,
                        std::uint64_t* outKeys, std::uint16_t* outCounts, Carried& carried) {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t out = 0;
  while (j < n) {
    const std::uint64_t key = keyOf(j);
    for (; i < m && (keys[i] & ~KeyTable::kMark) < key; ++i, ++out) {
      outKeys[out] = keys[i];
      outCounts[out] = counts[i];
    }
    std::uint64_t count = 0;
    for (; j < n && keyOf(j) == key; ++j) count += countOf(j);
    std::uint64_t marks = 0;
    if (i < m && (keys[i] & ~KeyTable::kMark) == key) {
      marks = keys[i] & KeyTable::kMark;
      count += counts[i++];
    }
    if (count > kCountMax) {
      carried[key] += count & ~std::uint64_t{kCountMax};
      marks |= kCarried;
    }
    outKeys[out] = key | marks;
    outCounts[out++] = static_cast<std::uint16_t>(count & kCountMax);
  }
  std::copy(keys + i, keys + m, outKeys + out);
  std::copy(counts + i, counts + m, outCounts + out);
  return out + (m - i);
}

template <typename T>
void growTo(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// Room beyond 1.5 times its keys that a merged array may keep.
constexpr std::size_t kRoomSlack = 4096;

}  // namespace

// Makes room for n keys and counts in merge scratch `which`, not kept.
void EntryCounts::reserveRoom(Scratch& scratch, std::size_t which, std::size_t n) {
  if (n <= scratch.room[which]) return;
  scratch.keys[which].reset();
  scratch.counts[which].reset();
  scratch.room[which] = 0;
  scratch.keys[which] = allocateLarge<std::uint64_t>(n);
  scratch.counts[which] = allocateLarge<std::uint16_t>(n);
  scratch.room[which] = n;
}

void EntryCounts::compact(Shard& shard, std::vector<std::uint64_t>& pending,
                          std::vector<Counted>& large, Scratch& scratch,
                          std::unique_lock<std::mutex>* lock) {
  const std::size_t n = pending.size();
  try {
    if (lock != nullptr) lock->unlock();
    growTo(scratch.words, n);
    sortByKey(pending.data(), scratch.words.data(), n);
    std::sort(large.begin(), large.end(),
              [](const Counted& x, const Counted& y) { return x.key < y.key; });
    reserveRoom(scratch, 0, shard.sorted + n);
    const std::uint64_t* const words = pending.data();
    std::size_t distinct = mergeCounts(
        shard.sortedKeys.get(), shard.sortedCounts.get(), shard.sorted, n,
        [words](std::size_t j) { return words[j] & ~KeyTable::kMark; },
        [words](std::size_t j) { return words[j] & KeyTable::kMark; }, scratch.keys[0].get(),
        scratch.counts[0].get(), shard.carried);
    std::size_t in = 0;
    if (!large.empty()) {
      reserveRoom(scratch, 1, distinct + large.size());
      const Counted* const items = large.data();
      distinct = mergeCounts(
          scratch.keys[0].get(), scratch.counts[0].get(), distinct, large.size(),
          [items](std::size_t j) { return items[j].key; },
          [items](std::size_t j) { return items[j].count; }, scratch.keys[1].get(),
          scratch.counts[1].get(), shard.carried);
      in = 1;
    }
    // The merged arrays become the shard's, and its old ones this thread's
    // scratch for its next merge: no fresh pages nor copy, where an array
    // of exact size would be faulted in and the old one unmapped each time.
    // Arrays with much room to spare are cut to size, to keep memory down.
    if (scratch.room[in] > distinct + distinct / 2 + kRoomSlack) {
      LargeArray<std::uint64_t> keys = allocateLarge<std::uint64_t>(distinct);
      LargeArray<std::uint16_t> counts = allocateLarge<std::uint16_t>(distinct);
      std::copy_n(scratch.keys[in].get(), distinct, keys.get());
      std::copy_n(scratch.counts[in].get(), distinct, counts.get());
      if (lock != nullptr) lock->lock();
      shard.sortedKeys = std::move(keys);
      shard.sortedCounts = std::move(counts);
      shard.sortedRoom = distinct;
    } else {
      if (lock != nullptr) lock->lock();
      std::swap(shard.sortedKeys, scratch.keys[in]);
      std::swap(shard.sortedCounts, scratch.counts[in]);
      std::swap(shard.sortedRoom, scratch.room[in]);
    }
    shard.sorted = distinct;
  } catch (...) {
    if (lock != nullptr && !lock->owns_lock()) lock->lock();
    pending.clear();
    large.clear();
    throw;
  }
  pending.clear();
  large.clear();
}

void EntryCounts::passOn(Shard& shard, std::unique_lock<std::mutex>& lock,
                         const std::uint64_t* words, std::size_t n, const Counted* large,
                         std::size_t largeCount, Scratch& scratch) const {
  if (shard.hashing) {
    countInTable(shard, words, n, large, largeCount);
    shard.windowCounts += n + largeCount;
    // After as many counts as it holds keys: back to sorting where most of
    // them were new keys.
    if (shard.windowCounts >= std::max(minPending_, shard.table.size())) {
      if (4 * shard.windowNew > 3 * shard.windowCounts) toSorted(shard, scratch);
      shard.windowCounts = shard.windowNew = 0;
    }
    return;
  }
  std::vector<std::uint64_t>& pending = shard.pending;
  // Up to as many words as the shard's sorted counts wait, so that merging
  // them in copies each count about twice in all.
  const std::size_t limit = std::max(minPending_, shard.sorted);
  if (pending.capacity() < limit + limit / 4) pending.reserve(limit + limit / 4);
  pending.insert(pending.end(), words, words + n);
  shard.pendingLarge.insert(shard.pendingLarge.end(), large, large + largeCount);
  if (shard.compacting || (pending.size() < limit && shard.pendingLarge.size() < limit)) return;
  // The pending counts are merged outside the lock, while other threads
  // add to new ones: only the thread that merges touches the sorted ones.
  shard.compacting = true;
  std::swap(pending, scratch.pending);
  std::swap(shard.pendingLarge, scratch.pendingLarge);
  const std::size_t merged = scratch.pending.size() + scratch.pendingLarge.size();
  const std::size_t before = shard.sorted;
  try {
    compact(shard, scratch.pending, scratch.pendingLarge, scratch, &lock);
  } catch (...) {
    shard.compacting = false;
    throw;
  }
  shard.compacting = false;
  // Counts that were mostly repeats of keys the shard holds are summed in
  // a table from now on, the ones that came meanwhile too.
  if (merged >= minPending_ && 2 * (shard.sorted - before) < merged) {
    toHashing(shard);
    countInTable(shard, pending.data(), pending.size(), shard.pendingLarge.data(),
                 shard.pendingLarge.size());
    pending = {};
    shard.pendingLarge = {};
  }
}

// Inlined into countInTable()'s loop, which calls it for every count.
[[gnu::always_inline]] inline void EntryCounts::addCount(Shard& shard, std::uint64_t key,
                                                         std::uint64_t hash, std::uint64_t count) {
  KeyTable& table = shard.table;
  bool added = false;
  const std::size_t slot = table.insertSpreading(key, hash, &added);
  shard.windowNew += added ? 1 : 0;
  std::uint16_t& low = table.countAt(slot);
  const std::uint64_t total = low + count;
  if (total > kCountMax) {
    shard.carried[key] += total & ~std::uint64_t{kCountMax};
    table.keyAt(slot) |= kCarried;
  }
  low = static_cast<std::uint16_t>(total & kCountMax);
}

void EntryCounts::countInTable(Shard& shard, const std::uint64_t* words, std::size_t n,
                               const Counted* large, std::size_t largeCount) const {
  KeyTable& table = shard.table;
  const KeyHash keyHash = hash_;
  std::uint64_t hashes[kAhead];
  for (std::size_t i = 0; i < n && i < kAhead; ++i) {
    hashes[i] = keyHash(words[i] & ~KeyTable::kMark);
    table.prefetch(hashes[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t hash = hashes[i % kAhead];
    if (i + kAhead < n) {
      hashes[i % kAhead] = keyHash(words[i + kAhead] & ~KeyTable::kMark);
      table.prefetch(hashes[i % kAhead]);
    }
    addCount(shard, words[i] & ~KeyTable::kMark, hash, words[i] & KeyTable::kMark);
  }
  for (std::size_t i = 0; i < largeCount; ++i)
    addCount(shard, large[i].key, hash_(large[i].key), large[i].count);
}

void EntryCounts::toHashing(Shard& shard) const {
  KeyTable& table = shard.table;
  table.reserve(shard.sorted + shard.sorted / 4);
  const std::uint64_t* const keys = shard.sortedKeys.get();
  const std::uint16_t* const counts = shard.sortedCounts.get();
  for (std::size_t i = 0; i < shard.sorted; ++i) {
    const std::uint64_t key = keys[i] & ~KeyTable::kMark;
    bool added = false;
    const std::size_t slot = table.insertSpreading(key, hash_(key), &added);
    table.keyAt(slot) = keys[i];
    table.countAt(slot) = counts[i];
  }
  shard.sortedKeys.reset();
  shard.sortedCounts.reset();
  shard.sorted = shard.sortedRoom = 0;
  shard.hashing = true;
  shard.windowCounts = shard.windowNew = 0;
}

void EntryCounts::toSorted(Shard& shard, Scratch& scratch) {
  KeyTable& table = shard.table;
  const std::size_t n = table.size();
  growTo(scratch.items, 2 * n);
  Counted* const items = scratch.items.data();
  std::size_t at = 0;
  for (std::size_t i = 0; i < table.capacity(); ++i) {
    if (table.keyAt(i) != kNoEntryKey) items[at++] = {table.keyAt(i), table.countAt(i)};
  }
  sortByKey(items, items + n, n);
  LargeArray<std::uint64_t> keys = allocateLarge<std::uint64_t>(n);
  LargeArray<std::uint16_t> counts = allocateLarge<std::uint16_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = items[i].key;
    counts[i] = static_cast<std::uint16_t>(items[i].count);
  }
  shard.sortedKeys = std::move(keys);
  shard.sortedCounts = std::move(counts);
  shard.sorted = shard.sortedRoom = n;
  shard.table.release();
  shard.hashing = false;
}

}  // namespace netsift
