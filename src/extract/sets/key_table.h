// One shard of the key set behind first_seen.h, and a thread's table of
// counts in entry_counts.h: an open addressing table of entry keys
// (entry_key.h), with linear probing, and beside each key, for a table that
// counts, a 16-bit count.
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
// grows by whole pages: the one step from one page to two doubles it. A
// table made with Arrays::kHeap takes its slots from malloc() whatever
// their size, and grows by kGrowth alone, never to a whole page: for the
// many small tables of a set split finely (first_seen.h), whose arrays,
// below malloc()'s own mapping threshold, come from a heap that may give
// one table what another let go of. Growth may also be split in two
// (growthFor(), then grow()), so that the arrays are made on one thread
// and filled on another.
//
// Hashes: every key's hash is the set's KeyHash (key_hash.h), keyed by the
// run's seed; the caller hands it to each lookup (made ahead, for its
// prefetch), and the table hashes its keys itself when it moves them. The
// caller picks the shard with the hash's top kShardBits bits, or its low
// kShardBits + 2 bits at most; the table takes bits 24 to 55, which are
// neither, to choose the home bucket.
//
// Bounded probes: no lookup visits more than kMaxProbeBuckets buckets,
// home included, and every key lies within them. A table at kMaxLoad of
// random keys reaches that bound about once in 10^12 inserts. Where an
// insert finds no room within it (keys that crowd one stretch of buckets:
// made against a leaked seed, or in a test against a fixed one), insert()
// says so and changes nothing, and the caller chooses what to do: a set's
// table calls insertSpreading(), which places every key again, at the same
// size, by the hash resalted with the next of the seed's salts, until all
// lie within the bound (growing only if kMaxSalts salts in a row leave
// some past it); a thread's table of counts passes its keys on. Moves and
// removals keep every key within the bound too.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/large_array.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/key_hash.h"
#include "extract/sets/prefetch.h"
#include "extract/sets/retired_arrays.h"

namespace netsift {

class KeyTable {
 public:
  static constexpr unsigned kShardBits = 8;  // the most a caller may use
  static constexpr std::uint64_t kMark = 0xf;
  static constexpr double kMaxLoad = 0.8;
  static constexpr double kGrowth = 1.5;
  // Slots come in buckets of one cache line.
  static constexpr std::size_t kBucketSlots = 8;
  // The buckets that a table's first key makes.
  static constexpr std::size_t kFirstBuckets = 8;
  // The most buckets a lookup visits.
  static constexpr std::size_t kMaxProbeBuckets = 64;
  // Salts tried in a row before a table that still crowds grows.
  static constexpr unsigned kMaxSalts = 4;
  // What insert() gives when there is no room within the bound.
  static constexpr std::size_t kNoSlot = ~std::size_t{0};

  // Where the slots come from: large arrays (large_array.h), or malloc().
  enum class Arrays { kLarge, kHeap };

  // A table starts with no slots: its first key makes kFirstBuckets of
  // them, so that a set of many tables costs nothing for those it never
  // fills (a short run's -u holds a thousand). `hash` is the set's hash of
  // its keys.
  KeyTable(bool counted, const KeyHash& hash, Arrays arrays = Arrays::kLarge)
      : hash_(hash), counted_(counted), heap_(arrays == Arrays::kHeap) {}
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
  KeyTable(KeyTable&&) noexcept = default;
  KeyTable& operator=(KeyTable&&) noexcept = default;

  // Fetches the home bucket of `hash` into the cache (and its counts).
  void prefetch(std::uint64_t hash) const {
    if (buckets_ == 0) return;
    const std::size_t i = homeOf(hash) * kBucketSlots;
    prefetchLine(&slots_[i]);
    if (counted_) prefetchLine(&counts_[i]);
  }

  // The same, and the bucket after the home one, where an insert goes
  // when the home is full: a lookup in a table far larger than the caches
  // then waits for neither line.
  void prefetchWithNext(std::uint64_t hash) const {
    if (buckets_ == 0) return;
    const std::size_t home = homeOf(hash);
    prefetchLine(&slots_[home * kBucketSlots]);
    const std::size_t next = home + 1 == buckets_ ? 0 : home + 1;
    prefetchLine(&slots_[next * kBucketSlots]);
    if (counted_) prefetchLine(&counts_[home * kBucketSlots]);
  }

  // The slot of `key` (its mark ignored; `hash` its hash), adding the key
  // if it is not there; *added says which. Grows first when the table is
  // full. kNoSlot, the table unchanged, where the key is not there and the
  // kMaxProbeBuckets buckets from its home are full. Throws std::bad_alloc
  // if it cannot grow, the table unchanged.
  std::size_t insert(std::uint64_t key, std::uint64_t hash, bool* added) {
    if (size_ >= limit_) grow();
    // Most keys end in their home bucket: the buckets after it are looked
    // at out of line.
    const std::size_t home = homeOf(hash);
    const std::size_t slot = findInBucket(home, key, added);
    return slot != kNotInBucket ? slot : insertPastHome(key, home, added);
  }

  // insert(), which where there is no room places every key again with
  // the next salt (growing after kMaxSalts of them) until there is: never
  // kNoSlot. Throws std::bad_alloc if it cannot make the arrays, the table
  // unchanged.
  std::size_t insertSpreading(std::uint64_t key, std::uint64_t hash, bool* added) {
    const std::size_t slot = insert(key, hash, added);
    return slot != kNoSlot ? slot : insertAfterSpreading(key, hash, added);
  }

  // Grows now, where needed, so that `more` keys can be added without
  // growing, in one move to the size the steps of growth would reach;
  // throws std::bad_alloc if it cannot, the keys unchanged.
  void reserve(std::size_t more) { grow(growthFor(more), nullptr); }

  // Growing in two steps, so that the arrays are allocated on one thread
  // and filled on another: growthFor(more) makes the arrays that `more`
  // keys need (none where the table has room; std::bad_alloc, the table
  // unchanged, where they cannot be made), and grow() moves the keys into
  // them, leaving the old arrays in `retired` (a heap table) or freeing
  // them. Where the keys then crowd past the bound, grow() also places
  // them again with the next salt, in arrays it makes itself.
  struct Growth {
    LargeArray<std::uint64_t> keys;
    LargeArray<std::uint16_t> counts;
    std::size_t buckets = 0;  // 0: no growth
  };
  // Steps of `growth` times in place of kGrowth let a heap table grow by
  // more while it is small; bucketsFor() gives the buckets they reach
  // (buckets() where there is room) without making anything.
  Growth growthFor(std::size_t more, double growth = kGrowth) const {
    const std::size_t buckets = bucketsFor(more, growth);
    return buckets == buckets_ ? Growth{} : arraysFor(buckets);
  }
  std::size_t bucketsFor(std::size_t more, double growth = kGrowth) const {
    std::size_t buckets = buckets_;
    while (size_ + more > limitOf(buckets)) buckets = grownBuckets(buckets, growth);
    return buckets;
  }
  void grow(Growth&& growth, RetiredArrays* retired) {
    if (growth.buckets != 0) settle(moveInto(std::move(growth), retired));
  }

  // Takes out `key` (`hash` its hash), if it is there: the keys after it
  // move back towards their homes, so that the table stands as if the key
  // had never been added, whatever happened since. Counts move with their
  // keys.
  void remove(std::uint64_t key, std::uint64_t hash) {
    if (buckets_ == 0) return;
    const std::size_t slotCount = capacity();
    std::size_t hole = homeOf(hash) * kBucketSlots;
    for (std::size_t seen = 0;; hole = nextSlot(hole)) {
      if (slots_[hole] == kNoEntryKey || ++seen > slotCount) return;
      if ((slots_[hole] & ~kMark) == key) break;
    }
    // A key further on may fill the hole where the hole lies between its
    // home and it.
    for (std::size_t j = nextSlot(hole); slots_[j] != kNoEntryKey; j = nextSlot(j)) {
      const std::size_t home = homeOf(hash_(slots_[j] & ~kMark)) * kBucketSlots;
      if ((j + slotCount - home) % slotCount < (j + slotCount - hole) % slotCount) continue;
      slots_[hole] = slots_[j];
      if (counted_) counts_[hole] = counts_[j];
      hole = j;
    }
    slots_[hole] = kNoEntryKey;
    --size_;
  }

  std::size_t size() const { return size_; }
  std::size_t buckets() const { return buckets_; }
  // The keys that can be added at `buckets` (no fewer than buckets())
  // without growing.
  std::size_t roomIn(std::size_t buckets) const { return limitOf(buckets) - size_; }
  std::size_t capacity() const { return buckets_ * kBucketSlots; }
  // The bytes of the slots.
  std::size_t bytes() const { return capacity() * (sizeof(std::uint64_t) + countBytes()); }
  // The inserts that found no room within the bound.
  std::size_t overflows() const { return overflows_; }
  // The most buckets a lookup of a key held visits, its home included.
  std::size_t longestProbe() const {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < capacity(); ++i) {
      if (slots_[i] != kNoEntryKey) longest = std::max(longest, bucketsTo(slots_[i] & ~kMark, i));
    }
    return longest;
  }

  // Slot i: a key (marks included) or kNoEntryKey, and its count.
  std::uint64_t& keyAt(std::size_t i) { return slots_[i]; }
  std::uint16_t& countAt(std::size_t i) { return counts_[i]; }

  // Empties the table and keeps its slots, for a table reused again and
  // again at one size.
  void clear() {
    std::fill_n(slots_, capacity(), kNoEntryKey);
    size_ = 0;
  }

  // Lets every slot go.
  void release() {
    keys_.reset();
    counts_.reset();
    slots_ = nullptr;
    buckets_ = limit_ = size_ = 0;
    crowded_ = false;
  }

 private:
  static constexpr std::size_t kLine = kBucketSlots * sizeof(std::uint64_t);
  static constexpr std::size_t kNotInBucket = kNoSlot - 1;

  // The slot of `key` in bucket b, added to the first empty one if it is
  // not there; kNotInBucket where the bucket is full of other keys.
  std::size_t findInBucket(std::size_t b, std::uint64_t key, bool* added) {
    for (std::size_t i = b * kBucketSlots; i < (b + 1) * kBucketSlots; ++i) {
      const std::uint64_t k = slots_[i];
      if (k == kNoEntryKey) {
        slots_[i] = key;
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
    return kNotInBucket;
  }
  // insertSpreading() of a key that found no room.
  [[gnu::noinline]] std::size_t insertAfterSpreading(std::uint64_t key, std::uint64_t hash,
                                                     bool* added) {
    for (unsigned tries = 0;; ++tries) {
      settle(spread(tries >= kMaxSalts));
      const std::size_t slot = insert(key, hash, added);
      if (slot != kNoSlot) return slot;
    }
  }
  // insert() past a full home bucket, up to the bound.
  [[gnu::noinline]] std::size_t insertPastHome(std::uint64_t key, std::size_t home, bool* added) {
    const std::size_t bound = crowded_ ? buckets_ : kMaxProbeBuckets;
    std::size_t b = home;
    for (std::size_t visited = 1; visited < bound; ++visited) {
      b = b + 1 == buckets_ ? 0 : b + 1;
      const std::size_t slot = findInBucket(b, key, added);
      if (slot != kNotInBucket) return slot;
    }
    ++overflows_;
    return kNoSlot;
  }

  // Maps the pages of a new array in one call rather than one fault a page,
  // which costs many times more in a virtual machine. A hint: where the
  // kernel does not take it, the pages are mapped as they are written.
  static void populate(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (mappedBytesFor(bytes) == 0) return;
    // From the start of p's page (mapped arrays start on one anyway).
    const std::size_t skew = reinterpret_cast<std::uintptr_t>(p) % 4096;
    ::madvise(static_cast<char*>(p) - skew, bytes + skew, MADV_POPULATE_WRITE);
#else
    (void)p, (void)bytes;
#endif
  }

  // An array from malloc(), freed by free() (FreeMemory{0}).
  template <typename T>
  static LargeArray<T> allocateHeap(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* const p = std::malloc(count * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return LargeArray<T>(static_cast<T*>(p), FreeMemory{0});
  }

  std::size_t countBytes() const { return counted_ ? sizeof(std::uint16_t) : 0; }

  // The home bucket of a hash: bits 24 to 55 of it, or of it resalted.
  std::size_t homeOf(std::uint64_t hash) const { return homeIn(hash, salt_, buckets_); }
  static std::size_t homeIn(std::uint64_t hash, std::uint64_t salt, std::size_t buckets) {
    if (salt != 0) hash = KeyHash::resalted(hash, salt);
    return static_cast<std::size_t>((((hash << kShardBits) >> 32) * buckets) >> 32);
  }
  std::size_t nextSlot(std::size_t i) const { return i + 1 == capacity() ? 0 : i + 1; }
  // The buckets from the home of `key` to slot i, both included.
  std::size_t bucketsTo(std::uint64_t key, std::size_t i) const {
    const std::size_t home = homeOf(hash_(key));
    return (i / kBucketSlots + buckets_ - home) % buckets_ + 1;
  }

  // The buckets a table of `buckets` grows to. Keys from 2 MiB on take
  // whole huge pages (large_array.h): such a table grows by whole pages, at
  // least one and at most kGrowth times, so that no page is left part empty.
  std::size_t grownBuckets(std::size_t buckets, double growth = kGrowth) const {
    if (buckets == 0) return kFirstBuckets;
    auto grown = static_cast<std::size_t>(static_cast<double>(buckets) * growth);
    constexpr std::size_t kPageBuckets = kHugePageSize / kLine;
    if (!heap_ && grown >= kPageBuckets) {
      grown = std::max(grown / kPageBuckets, buckets / kPageBuckets + 1) * kPageBuckets;
    }
    return grown;
  }

  static std::size_t limitOf(std::size_t buckets) {
    return static_cast<std::size_t>(static_cast<double>(buckets * kBucketSlots) * kMaxLoad);
  }

  void grow() { settle(moveInto(arraysFor(grownBuckets(buckets_)), nullptr)); }

  // Where keys moved lie past the bound (`longest` buckets): placed again
  // with new salts until none does.
  void settle(std::size_t longest) {
    for (unsigned tries = 0; longest > kMaxProbeBuckets; ++tries)
      longest = spread(tries >= kMaxSalts);
  }
  // Places every key again, with the next salt, at this size or grown; the
  // salt changes only once the arrays are made. Returns what moveInto()
  // does: some keys may still lie past the bound.
  std::size_t spread(bool growToo) {
    Growth growth = arraysFor(growToo ? grownBuckets(buckets_) : buckets_);
    salt_ = hash_.salt(++salts_);
    return moveInto(std::move(growth), nullptr);
  }

  Growth arraysFor(std::size_t buckets) const {
    Growth growth;
    const std::size_t slotCount = buckets * kBucketSlots;
    // Small arrays come from malloc(): one bucket more, to start on a line.
    const bool small = heap_ || slotCount * sizeof(std::uint64_t) < kHugePageSize;
    const std::size_t keyCount = slotCount + (small ? kBucketSlots : 0);
    growth.keys =
        heap_ ? allocateHeap<std::uint64_t>(keyCount) : allocateLarge<std::uint64_t>(keyCount);
    if (counted_) {
      growth.counts =
          heap_ ? allocateHeap<std::uint16_t>(slotCount) : allocateLarge<std::uint16_t>(slotCount);
    }
    growth.buckets = buckets;
    return growth;
  }

  // Moves every key into the arrays of `growth`; the old arrays go to
  // `retired` (heap tables given one) or are freed. Returns the most
  // buckets a lookup of a key moved then visits. Where that passes the
  // bound, lookups go on past it (crowded_) until settle() has placed the
  // keys again: a table that could not, for want of memory, still finds
  // every key it holds.
  std::size_t moveInto(Growth&& growth, RetiredArrays* retired) {
    const std::size_t buckets = growth.buckets;
    const std::size_t slotCount = buckets * kBucketSlots;
    LargeArray<std::uint64_t> keys = std::move(growth.keys);
    LargeArray<std::uint16_t> counts = std::move(growth.counts);
    const bool small = heap_ || slotCount * sizeof(std::uint64_t) < kHugePageSize;
    std::uint64_t* slots = keys.get();
    if (small) {
      const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(slots) % kLine;
      if (misaligned != 0) slots += (kLine - misaligned) / sizeof(std::uint64_t);
    }
    if (!heap_) populate(slots, slotCount * sizeof(std::uint64_t));
    std::fill_n(slots, slotCount, kNoEntryKey);
    keys.swap(keys_);
    counts.swap(counts_);
    std::uint64_t* const old = std::exchange(slots_, slots);
    const std::size_t oldCapacity = capacity();
    buckets_ = buckets;
    limit_ = limitOf(buckets);
    // Copies the stores below cannot alias: the compiler keeps them in
    // registers.
    const KeyHash hash = hash_;
    const std::uint64_t salt = salt_;
    std::uint16_t* const newCounts = counts_.get();
    // A key `steps` slots past the first of its home bucket lies in the
    // bucket steps / kBucketSlots past it.
    std::size_t mostSteps = 0;
    for (std::size_t s = 0; s < oldCapacity; ++s) {
      const std::uint64_t key = old[s];
      if (key == kNoEntryKey) continue;
      std::size_t i = homeIn(hash(key & ~kMark), salt, buckets) * kBucketSlots;
      std::size_t steps = 0;
      for (; slots[i] != kNoEntryKey; ++steps) i = i + 1 == slotCount ? 0 : i + 1;
      slots[i] = key;
      if (newCounts != nullptr) newCounts[i] = counts[s];
      mostSteps = std::max(mostSteps, steps);
    }
    const std::size_t longest = size_ == 0 ? 0 : mostSteps / kBucketSlots + 1;
    crowded_ = longest > kMaxProbeBuckets;
    // Arrays of a bucket or more: room for the list's link.
    if (retired != nullptr && heap_ && keys != nullptr) {
      retired->keep(keys.release());
      if (counts != nullptr) retired->keep(counts.release());
    }
    return longest;
  }

  KeyHash hash_;
  bool counted_;
  bool heap_;
  LargeArray<std::uint64_t> keys_;  // slots_ and what aligns it
  LargeArray<std::uint16_t> counts_;
  std::uint64_t* slots_ = nullptr;
  std::size_t buckets_ = 0;
  std::size_t limit_ = 0;
  std::size_t size_ = 0;
  std::uint64_t salt_ = 0;   // 0: keys placed by their hash alone
  std::uint64_t salts_ = 0;  // the salts taken so far
  std::size_t overflows_ = 0;
  bool crowded_ = false;  // some key lies past the bound
};

}  // namespace netsift
