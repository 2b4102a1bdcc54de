#include "extract/sets/entry_counts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/parallel.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/radix_sort.h"

namespace netsift {
namespace {

constexpr std::uint16_t kCountMax = 0xffff;
constexpr std::uint64_t kCarried = 1;  // the mark of a word with a carried count
// add() makes the keys of this many lines at a time, then counts them.
constexpr std::size_t kLinesAtOnce = 256;
// Words are fetched this many ahead of their lookup.
constexpr std::size_t kAhead = 8;
// A pending word holds its count in its mark bits when the count is below
// this; otherwise its mark bits are 0 and the count is the next word.
constexpr std::uint64_t kInlineCounts = KeyTable::kMark + 1;
// A thread's table that sums few repeats is left out for this many lots.
constexpr std::size_t kDirectFlushes = 8;

// The top kShardBits bits of the hash: the tables take their home buckets
// from bits 24 to 55 (key_table.h).
std::size_t shardIndex(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - EntryCounts::kShardBits));
}

}  // namespace

struct EntryCounts::Local {
  Local(std::size_t keys, const KeyHash& hash) : table(true, hash) {
    table.reserve(keys);
    directKeys.reserve(keys);
    directShards.reserve(keys);
  }
  KeyTable table;
  std::size_t counted = 0;  // counts the table took since it was last empty
  // Keys passed on without the table, and their shards.
  bool direct = false;
  bool crowded = false;  // an insert found no room: pass on directly next
  std::size_t directFlushes = 0;
  std::vector<std::uint64_t> directKeys;
  std::vector<std::uint8_t> directShards;
  // Counts of 65,536 a key's count in the table passed.
  std::vector<Counted> overflow;
  // flush(): each slot's shard, and the words grouped by shard.
  std::vector<std::uint8_t> shardOf;
  std::vector<std::uint64_t> words;
  std::vector<Counted> large;
  Scratch scratch;
};

EntryCounts::EntryCounts(Mode mode, const KeyHash& hash, std::size_t threads, std::size_t localKeys)
    : mode_(mode),
      hash_(hash),
      threads_(threads),
      localKeys_(std::max<std::size_t>(localKeys, 1)),
      minPending_(std::max<std::size_t>(localKeys_ / 4, 1)) {
  for (std::size_t s = 0; s < kShards; ++s) shards_.emplace_back(hash_);
}

EntryCounts::~EntryCounts() = default;

EntryCounts::Local& EntryCounts::takeLocal() {
  const std::lock_guard<std::mutex> lock(localsMutex_);
  if (!freeLocals_.empty()) {
    Local* local = freeLocals_.back();
    freeLocals_.pop_back();
    return *local;
  }
  freeLocals_.reserve(locals_.size() + 1);
  locals_.push_back(std::make_unique<Local>(localKeys_, hash_));
  return *locals_.back();
}

void EntryCounts::giveBack(Local& local) {
  const std::lock_guard<std::mutex> lock(localsMutex_);
  freeLocals_.push_back(&local);  // room reserved by takeLocal()
}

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

// The bytes of repeated lines a range's thread writes, beyond each line
// once; the rest are written as the range is handed out.
constexpr std::size_t kRepeatRoom = std::size_t{1} << 20;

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

void EntryCounts::addCount(Shard& shard, std::uint64_t key, std::uint64_t hash,
                           std::uint64_t count) {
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

void EntryCounts::countLocally(Local& local, const std::uint64_t* keys, const std::uint64_t* hashes,
                               std::size_t n) {
  KeyTable& table = local.table;
  for (std::size_t i = 0; i < n && i < kAhead; ++i) table.prefetch(hashes[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (local.direct) {
      // Room reserved: the keys pass on once there are localKeys_.
      local.directKeys.push_back(keys[i]);
      local.directShards.push_back(static_cast<std::uint8_t>(shardIndex(hashes[i])));
      if (local.directKeys.size() >= localKeys_) flush(local);
      continue;
    }
    if (i + kAhead < n) table.prefetch(hashes[i + kAhead]);
    if (table.size() >= localKeys_) flush(local);
    bool added = false;
    const std::size_t slot = table.insert(keys[i], hashes[i], &added);
    if (slot == KeyTable::kNoSlot) {
      // Keys that crowd the table: it passes them on and is left out for a
      // while; this key goes on directly.
      local.crowded = true;
      localOverflows_.fetch_add(1, std::memory_order_relaxed);
      flush(local);
      --i;
      continue;
    }
    ++local.counted;
    std::uint16_t& count = table.countAt(slot);
    if (count == kCountMax) {
      local.overflow.push_back({keys[i], std::uint64_t{kCountMax} + 1});
      count = 0;
    } else {
      ++count;
    }
  }
}

void EntryCounts::flush(Local& local) {
  KeyTable& table = local.table;
  try {
    // The words grouped by shard: shard s's from words[starts[s]]; its
    // counts of 16 or more from large[largeStarts[s]].
    std::uint32_t starts[kShards + 1] = {};
    std::uint32_t largeStarts[kShards + 1] = {};
    std::uint32_t next[kShards];
    std::uint32_t largeNext[kShards];
    std::uint16_t busy[kShards];
    const std::size_t slots = table.capacity();
    const KeyHash keyHash = hash_;  // in registers: the stores to shardOf may alias a member
    local.shardOf.resize(slots);
    std::uint8_t* const shardOf = local.shardOf.data();
    for (std::size_t i = 0; i < slots; ++i) {
      const std::uint64_t key = table.keyAt(i);
      if (key == kNoEntryKey) continue;
      const std::uint16_t count = table.countAt(i);
      if (count == 0) {
        table.keyAt(i) = kNoEntryKey;  // its count is in the overflow
        continue;
      }
      const std::size_t s = shardIndex(keyHash(key));
      shardOf[i] = static_cast<std::uint8_t>(s);
      ++(count < kInlineCounts ? starts : largeStarts)[s + 1];
    }
    for (const Counted& c : local.overflow) ++largeStarts[shardIndex(hash_(c.key)) + 1];
    for (const std::uint8_t s : local.directShards) ++starts[s + 1];
    for (std::size_t s = 0; s < kShards; ++s) {
      starts[s + 1] += starts[s];
      largeStarts[s + 1] += largeStarts[s];
    }
    std::copy_n(starts, kShards, next);
    std::copy_n(largeStarts, kShards, largeNext);
    local.words.resize(starts[kShards]);
    local.large.resize(largeStarts[kShards]);
    std::uint64_t* const words = local.words.data();
    Counted* const large = local.large.data();
    for (std::size_t i = 0; i < slots; ++i) {
      const std::uint64_t key = table.keyAt(i);
      if (key == kNoEntryKey) continue;
      const std::uint16_t count = table.countAt(i);
      if (count < kInlineCounts) {
        words[next[shardOf[i]]++] = key | count;
      } else {
        large[largeNext[shardOf[i]]++] = {key, count};
      }
    }
    for (const Counted& c : local.overflow) large[largeNext[shardIndex(hash_(c.key))]++] = c;
    for (std::size_t i = 0; i < local.directKeys.size(); ++i)
      words[next[local.directShards[i]]++] = local.directKeys[i] | 1;
    auto pass = [&](std::size_t s, std::unique_lock<std::mutex>& lock) {
      passOn(shards_[s], lock, words + starts[s], starts[s + 1] - starts[s], large + largeStarts[s],
             largeStarts[s + 1] - largeStarts[s], local.scratch);
    };
    // Shards another thread holds are left for last.
    std::size_t busyCount = 0;
    for (std::size_t s = 0; s < kShards; ++s) {
      if (starts[s] == starts[s + 1] && largeStarts[s] == largeStarts[s + 1]) continue;
      std::unique_lock<std::mutex> lock(shards_[s].mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        busy[busyCount++] = static_cast<std::uint16_t>(s);
        continue;
      }
      pass(s, lock);
    }
    for (std::size_t b = 0; b < busyCount; ++b) {
      std::unique_lock<std::mutex> lock(shards_[busy[b]].mutex);
      pass(busy[b], lock);
    }
  } catch (...) {
    // What was not passed on is lost: the batch is counted in part.
    table.clear();
    local.overflow.clear();
    local.directKeys.clear();
    local.directShards.clear();
    throw;
  }
  // A table that summed few repeats is left out for the next
  // kDirectFlushes lots: their keys pass on as they come; then it is tried
  // again.
  if (!local.direct) {
    local.direct = local.crowded || 4 * table.size() > 3 * local.counted;
    local.crowded = false;
    local.directFlushes = 0;
  } else if (++local.directFlushes == kDirectFlushes) {
    local.direct = false;
  }
  local.counted = 0;
  table.clear();
  local.overflow.clear();
  local.directKeys.clear();
  local.directShards.clear();
}

void EntryCounts::add(std::string_view lines) {
  Local& local = takeLocal();
  struct GiveBack {
    EntryCounts& counts;
    Local& local;
    ~GiveBack() { counts.giveBack(local); }
  } giveBack{*this, local};
  // The keys and hashes of kLinesAtOnce lines, on the stack (16 bytes a line).
  std::uint64_t keys[kLinesAtOnce];
  std::uint64_t hashes[kLinesAtOnce];
  std::vector<std::string_view> others;
  const char* p = lines.data();
  const char* const end = p + lines.size();
  while (p < end) {
    std::size_t n = 0;
    while (p < end && n < kLinesAtOnce) {
      const auto* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) nl = end;
      const std::string_view text(p, static_cast<std::size_t>(nl - p));
      if (entryKey(mode_, text, &keys[n])) {
        hashes[n] = hash_(keys[n]);
        ++n;
      } else {
        others.push_back(text);
      }
      p = nl == end ? end : nl + 1;
    }
    countLocally(local, keys, hashes, n);
  }
  if (!others.empty()) {
    const std::lock_guard<std::mutex> lock(othersMutex_);
    for (const std::string_view text : others) {
      auto it = others_.find(text);
      if (it == others_.end()) it = others_.emplace(std::string(text), 0).first;
      ++it->second;
    }
  }
}

std::size_t EntryCounts::held() const {
  std::size_t n = 0;
  for (const auto& local : locals_) n += local->table.size() + local->directKeys.size();
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    n += shard.pending.size() + shard.table.size() + shard.sorted;
  }
  return n;
}

void EntryCounts::settleAll(Workers* workers) {
  const bool some =
      !locals_.empty() || std::any_of(shards_.begin(), shards_.end(), [](const Shard& shard) {
        return shard.hashing || !shard.pending.empty() || !shard.pendingLarge.empty();
      });
  if (some) {
    std::optional<Workers> own;
    if (workers == nullptr)
      workers = &own.emplace(threads_ != 0 ? threads_ : threadsFor(held(), kMinItemsPerThread));
    workers->run(locals_.size(), [&](std::size_t l) { flush(*locals_[l]); });
    locals_.clear();
    workers->run(kShards, [&](std::size_t s) {
      Shard& shard = shards_[s];
      Scratch scratch;
      if (shard.hashing) toSorted(shard, scratch);
      if (shard.pending.empty() && shard.pendingLarge.empty()) return;
      compact(shard, shard.pending, shard.pendingLarge, scratch, nullptr);
      shard.pending = {};
      shard.pendingLarge = {};
    });
  }
  locals_.clear();
  freeLocals_.clear();
}

std::size_t EntryCounts::size() {
  settleAll();
  std::size_t n = others_.size();
  for (std::size_t s = 0; s < kShards; ++s) n += shards_[s].sorted;
  return n;
}

std::size_t EntryCounts::overflows() const {
  std::size_t n = localOverflows_.load(std::memory_order_relaxed);
  for (const Shard& shard : shards_) n += shard.table.overflows();
  return n;
}

std::size_t EntryCounts::bytes() {
  settleAll();
  std::size_t n = 0;
  for (const auto& [text, count] : others_) n += text.capacity() + sizeof(std::string) + 48;
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    n += shard.sorted * (sizeof(std::uint64_t) + sizeof(std::uint16_t));
    n += shard.carried.size() * 32 + shard.carried.bucket_count() * sizeof(void*);
  }
  return n;
}

namespace {

// Makes room for `n` objects in `array`, which holds `*capacity`.
template <typename T>
void reserveLarge(LargeArray<T>& array, std::size_t* capacity, std::size_t n) {
  if (n <= *capacity) return;
  array = allocateLarge<T>(n);
  *capacity = n;
}

}  // namespace

std::vector<std::size_t> EntryCounts::rangeBounds(std::size_t ranges) const {
  std::vector<std::size_t> bounds((ranges + 1) * kShards);
  for (std::size_t s = 0; s < kShards; ++s) bounds[ranges * kShards + s] = shards_[s].sorted;
  if (ranges == 1) return bounds;
  // The shards give a few samples a range; the splitters are taken from
  // the sorted samples at even steps.
  const std::size_t perShard = 16 * ranges / kShards + 1;
  std::vector<std::uint64_t> samples;
  samples.reserve(perShard * kShards);
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    // Every shard holds the same spread of words, so each samples its own
    // quantiles, staggered: together they are evenly spread.
    for (std::size_t j = 0; j < perShard && shard.sorted != 0; ++j) {
      const std::size_t at = partStart(shard.sorted, perShard * kShards, j * kShards + s);
      samples.push_back(shard.sortedKeys[at] & ~KeyTable::kMark);
    }
  }
  std::sort(samples.begin(), samples.end());
  for (std::size_t r = 1; r < ranges; ++r) {
    const std::uint64_t splitter = samples[partStart(samples.size(), ranges, r)];
    for (std::size_t s = 0; s < kShards; ++s) {
      const std::uint64_t* keys = shards_[s].sortedKeys.get();
      bounds[r * kShards + s] =
          static_cast<std::size_t>(std::lower_bound(keys, keys + shards_[s].sorted, splitter,
                                                    [](std::uint64_t k, std::uint64_t v) {
                                                      return (k & ~KeyTable::kMark) < v;
                                                    }) -
                                   keys);
    }
  }
  return bounds;
}

void EntryCounts::gatherRange(const std::vector<std::size_t>& bounds, std::size_t r, bool lines,
                              bool repeats, Lane& lane) const {
  std::size_t n = 0;
  for (std::size_t s = 0; s < kShards; ++s)
    n += bounds[(r + 1) * kShards + s] - bounds[r * kShards + s];
  reserveLarge(lane.items, &lane.itemRoom, 2 * n);
  Counted* const items = lane.items.get();
  std::size_t at = 0;
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    for (std::size_t i = bounds[r * kShards + s]; i < bounds[(r + 1) * kShards + s]; ++i) {
      const std::uint64_t key = shard.sortedKeys[i];
      std::uint64_t count = shard.sortedCounts[i];
      if ((key & kCarried) != 0) count += shard.carried.at(key & ~KeyTable::kMark);
      items[at++] = {key & ~KeyTable::kMark, count};
    }
  }
  sortByKey(items, items + n, n);
  lane.size = n;
  if (!lines) return;
  // Each text and its line break; the key becomes the offset after them.
  reserveLarge(lane.text, &lane.textRoom,
               n * (kMaxKeyedLength + 1) + kEntryTextRoom + (repeats ? kRepeatRoom : 0));
  char* const text = lane.text.get();
  std::size_t end = 0;
  std::size_t spare = repeats ? kRepeatRoom : 0;  // room left for repeated lines
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = end;
    end += entryText(mode_, items[i].key, text + end);
    text[end++] = '\n';
    // A repeated line that fits is written as often as it was counted here,
    // on this thread, and then counts as one run of lines.
    const std::uint64_t count = items[i].count;
    const std::size_t length = end - from;
    if (count > 1 && (count - 1) <= spare / length) {
      for (std::uint64_t k = 1; k < count; ++k, end += length)
        std::memcpy(text + end, text + from, length);
      spare -= static_cast<std::size_t>(count - 1) * length;
      items[i].count = 1;
    }
    items[i].key = end;
  }
}

void EntryCounts::visitSorted(bool lines, bool repeats,
                              const std::function<void(const Lane&)>& take) {
  // One pool for the merges and the ranges, cut for all the counts held.
  Workers workers(threads_ != 0 ? threads_ : threadsFor(held(), kMinItemsPerThread));
  settleAll(&workers);
  std::size_t total = 0;
  for (std::size_t s = 0; s < kShards; ++s) total += shards_[s].sorted;
  const std::size_t laneCount = workers.threads();
  std::vector<Lane> lanes(laneCount);
  // Then a round of ranges at a time, one a lane, handed out in order.
  const std::size_t ranges = std::max<std::size_t>(1, total / kRangeSize);
  const std::vector<std::size_t> bounds = rangeBounds(ranges);
  std::size_t largest = 0;
  for (std::size_t r = 0; r < ranges; ++r) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < kShards; ++s)
      n += bounds[(r + 1) * kShards + s] - bounds[r * kShards + s];
    largest = std::max(largest, n);
  }
  for (Lane& lane : lanes) {
    reserveLarge(lane.items, &lane.itemRoom, 2 * largest);
    if (lines)
      reserveLarge(lane.text, &lane.textRoom,
                   largest * (kMaxKeyedLength + 1) + kEntryTextRoom + (repeats ? kRepeatRoom : 0));
  }
  for (std::size_t first = 0; first < ranges; first += laneCount) {
    const std::size_t round = std::min(laneCount, ranges - first);
    workers.run(round,
                [&](std::size_t l) { gatherRange(bounds, first + l, lines, repeats, lanes[l]); });
    for (std::size_t l = 0; l < round; ++l) take(lanes[l]);
  }
  lanes.clear();
  for (std::size_t s = 0; s < kShards; ++s) {
    Shard& shard = shards_[s];
    shard.sortedKeys.reset();
    shard.sortedCounts.reset();
    shard.sorted = shard.sortedRoom = 0;
    shard.carried.clear();
  }
}

void EntryCounts::forEachSorted(const std::function<void(std::string_view, std::uint64_t)>& emit) {
  // Texts without a key are merged in by their place in the order.
  auto other = others_.begin();
  char text[kEntryTextRoom];
  visitSorted(false, false, [&](const Lane& lane) {
    for (std::size_t i = 0; i < lane.size; ++i) {
      const Counted& c = lane.items[i];
      const std::string_view t(text, entryText(mode_, c.key, text));
      for (; other != others_.end() && std::string_view(other->first) < t; ++other) {
        emit(other->first, other->second);
      }
      emit(t, c.count);
    }
  });
  for (; other != others_.end(); ++other) emit(other->first, other->second);
  others_.clear();
}

void EntryCounts::forEachSortedRun(const std::function<void(std::string_view)>& emit, bool once) {
  // A line repeated: copies of it fill this buffer, handed out as often as
  // needed.
  constexpr std::size_t kRepeatBytes = std::size_t{1} << 16;
  std::string repeated;
  auto emitRepeated = [&](std::string_view line, std::uint64_t count) {
    if (count == 0) return;
    const std::uint64_t perBuffer = kRepeatBytes / line.size();
    if (count <= 2) {
      for (std::uint64_t i = 0; i < count; ++i) emit(line);
      return;
    }
    repeated.clear();
    for (std::uint64_t i = 0; i < perBuffer && i < count; ++i) repeated.append(line);
    for (; count >= perBuffer; count -= perBuffer) emit(repeated);
    if (count != 0) emit(std::string_view(repeated).substr(0, count * line.size()));
  };
  if (!others_.empty()) {
    std::string line;
    forEachSorted([&](std::string_view text, std::uint64_t count) {
      line.assign(text);
      line += '\n';
      emitRepeated(line, once ? 1 : count);
    });
    return;
  }
  visitSorted(true, !once, [&](const Lane& lane) {
    const char* const text = lane.text.get();
    // Lines counted once lie back to back and go out as one run.
    std::size_t runFrom = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < lane.size; ++i) {
      const Counted& c = lane.items[i];
      if (c.count != 1 && !once) {
        if (runFrom != from) emit({text + runFrom, from - runFrom});
        emitRepeated({text + from, c.key - from}, c.count);
        runFrom = c.key;
      }
      from = c.key;
    }
    if (runFrom != from) emit({text + runFrom, from - runFrom});
  });
}

}  // namespace netsift
