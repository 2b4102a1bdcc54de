#include "extract/packed_list.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/large_array.h"
#include "extract/packed_key.h"
#include "extract/parallel.h"
#include "extract/text_set.h"

namespace netsift {
namespace {

using Handle = EntryList::Handle;

// Fewer items than this for a thread cost more than they save.
constexpr std::size_t kMinPerThread = std::size_t{1} << 15;
// Jobs over the list are cut into this many parts a thread, so that threads
// slowed down by the rest of the machine hold up no one for long.
constexpr std::size_t kPartsPerThread = 4;

std::size_t partsOf(const Workers& workers) { return kPartsPerThread * workers.threads(); }
// Lookups are made this many entries ahead of their use, so that their
// cache misses overlap.
constexpr std::size_t kAhead = 8;

// Whether every entry packs; the handles are read on all cores.
bool allPack(Workers& workers, const EntryList& list, const std::vector<Handle>& handles) {
  const std::size_t n = handles.size();
  const std::size_t parts = partsOf(workers);
  std::atomic<bool> all{true};
  workers.run(parts, [&](std::size_t p) {
    std::uint64_t key;
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i) {
      if (!packKey(list.text(handles[i]), &key)) {
        all.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return all.load();
}

// Puts each entry's key in the place of its handle and lets the texts go:
// the keys, in list order.
std::vector<std::uint64_t> releaseAsKeys(Workers& workers, EntryList& list) {
  std::vector<Handle>& handles = list.handles();
  const std::size_t n = handles.size();
  const std::size_t parts = partsOf(workers);
  workers.run(parts, [&](std::size_t p) {
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i) {
      std::uint64_t key = 0;
      packKey(list.text(handles[i]), &key);
      handles[i] = key;
    }
  });
  return list.releaseHandles();
}

// The list of the texts of `keys`, in order, written on all cores. Equal
// keys next to each other share one text.
EntryList listOfKeys(Workers& workers, std::vector<std::uint64_t> keys) {
  const std::size_t n = keys.size();
  // One part a thread: each part leaves the last chunk of its texts part
  // full, so more parts would cost memory.
  const std::size_t parts = workers.threads();
  std::vector<EntryList> lists(parts);
  std::vector<std::size_t> starts(parts);
  for (std::size_t p = 0; p < parts; ++p) starts[p] = partStart(n, parts, p);
  workers.run(parts, [&](std::size_t p) {
    std::uint64_t previous = kNoPackedKey;
    Handle handle = 0;
    char text[kMaxPackedLength] = {};
    for (std::size_t i = starts[p]; i < partStart(n, parts, p + 1); ++i) {
      const std::uint64_t key = keys[i];
      if (key != previous) {
        handle = lists[p].storeText({text, unpackKey(key, text)});
        previous = key;
      }
      keys[i] = handle;
    }
  });
  return EntryList::fromParts(std::move(keys), std::move(lists), starts);
}

// ---------------------------------------------------------------- sorting
//
// An MSD pass on the top 12 bits (three bytes of text) spreads the keys into
// buckets on all cores; the buckets are then sorted apart, on all cores, by
// LSD passes of 12 bits over the 48 bits left above the low four, which are
// always zero.

constexpr unsigned kTopBits = 12;
constexpr std::size_t kTopBuckets = std::size_t{1} << kTopBits;
constexpr unsigned kLowBits = 12;
constexpr std::size_t kLowBuckets = std::size_t{1} << kLowBits;
constexpr unsigned kLowPasses = 4;  // 4 * 12 = 48 = 64 - 12 - 4
// Buckets up to this size go to std::sort.
constexpr std::size_t kSmallBucket = 1024;

std::size_t topDigit(std::uint64_t key) { return static_cast<std::size_t>(key >> (64 - kTopBits)); }

// Sorts the n keys at `from` into `to`; `from` is scratch space afterwards.
void sortBucket(std::uint64_t* from, std::uint64_t* to, std::size_t n) {
  if (n <= kSmallBucket) {
    std::copy_n(from, n, to);
    std::sort(to, to + n);
    return;
  }
  std::vector<std::size_t> counts(kLowPasses * kLowBuckets);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned pass = 0; pass < kLowPasses; ++pass) {
      ++counts[pass * kLowBuckets + ((from[i] >> (4 + kLowBits * pass)) & (kLowBuckets - 1))];
    }
  }
  std::uint64_t* source = from;
  std::uint64_t* target = to;
  for (unsigned pass = 0; pass < kLowPasses; ++pass) {
    std::size_t* c = counts.data() + pass * kLowBuckets;
    const unsigned shift = 4 + kLowBits * pass;
    // All the keys share this digit: the pass would move nothing.
    if (c[(source[0] >> shift) & (kLowBuckets - 1)] == n) continue;
    std::size_t at = 0;
    for (std::size_t d = 0; d < kLowBuckets; ++d) at += std::exchange(c[d], at);
    for (std::size_t i = 0; i < n; ++i)
      target[c[(source[i] >> shift) & (kLowBuckets - 1)]++] = source[i];
    std::swap(source, target);
  }
  if (source != to) std::copy_n(source, n, to);
}

void sortKeys(Workers& workers, std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  if (n <= kSmallBucket) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  LargeArray<std::uint64_t> scratch = allocateLarge<std::uint64_t>(n);
  const std::size_t parts = partsOf(workers);
  // offsets[p * kTopBuckets + d]: where part p puts its next key of digit d.
  std::vector<std::size_t> offsets(parts * kTopBuckets);
  workers.run(parts, [&](std::size_t p) {
    std::size_t* count = offsets.data() + p * kTopBuckets;
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i)
      ++count[topDigit(keys[i])];
  });
  std::vector<std::size_t> bucketStarts(kTopBuckets + 1);
  std::size_t at = 0;
  for (std::size_t d = 0; d < kTopBuckets; ++d) {
    bucketStarts[d] = at;
    for (std::size_t p = 0; p < parts; ++p) at += std::exchange(offsets[p * kTopBuckets + d], at);
  }
  bucketStarts[kTopBuckets] = at;
  workers.run(parts, [&](std::size_t p) {
    std::size_t* next = offsets.data() + p * kTopBuckets;
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i)
      scratch[next[topDigit(keys[i])]++] = keys[i];
  });
  // Each part sorts the buckets whose keys start in its share of the list.
  workers.run(parts, [&](std::size_t p) {
    const std::size_t from = partStart(n, parts, p);
    const std::size_t to = partStart(n, parts, p + 1);
    const auto first = std::upper_bound(bucketStarts.begin(), bucketStarts.end(), from) - 1;
    for (auto b = first; b != bucketStarts.end() - 1 && *b < to; ++b) {
      if (*b < from) continue;  // started in the share before
      sortBucket(scratch.get() + *b, keys.data() + *b, *(b + 1) - *b);
    }
  });
}

// ------------------------------------------------------- dropping repeats
//
// Each key belongs to one of a few shards by its hash, a few per thread.
// For each shard, a TextSet of its keys is built from the whole list, each
// key held by the position of its first occurrence; then the list is cut
// into parts, and each key of a part is looked up and kept if it is found
// at its own position.

struct KeyBytes {
  const std::uint64_t* keys;
  std::string_view operator()(std::uint64_t position) const {
    return {reinterpret_cast<const char*>(keys + position), sizeof(std::uint64_t)};
  }
};
using KeySet = TextSet<KeyBytes>;

std::uint64_t hashOfKey(const std::uint64_t* keys, std::size_t i) {
  return KeySet::hashOf(KeyBytes{keys}(i));
}

// A shard from the low hash bits; the set uses the top ones.
std::uint8_t shardOf(std::uint64_t hash, std::size_t shards) {
  return static_cast<std::uint8_t>(((hash & 0xffffffffu) * shards) >> 32);
}

// Keeps the first occurrence of each key, in order, on one thread.
std::size_t keepFirstsInOrder(std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  KeySet set(KeyBytes{keys.data()});
  std::size_t kept = 0;
  std::uint64_t hashes[kAhead];
  for (std::size_t j = 0; j < n && j < kAhead; ++j) hashes[j] = hashOfKey(keys.data(), j);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t hash = hashes[i % kAhead];
    if (i + kAhead < n) {
      hashes[(i + kAhead) % kAhead] = hashOfKey(keys.data(), i + kAhead);
      set.prefetch(hashes[(i + kAhead) % kAhead]);
    }
    // Kept keys move to the front; a key is held by its kept position.
    keys[kept] = keys[i];
    if (set.insertNew(KeyBytes{keys.data()}(kept), hash, kept)) ++kept;
  }
  return kept;
}

std::size_t keepFirsts(Workers& workers, std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  if (workers.threads() == 1) return keepFirstsInOrder(keys);
  const std::size_t parts = partsOf(workers);
  const std::size_t shards = parts;
  const std::uint64_t* k = keys.data();
  LargeArray<std::uint8_t> marks = allocateLarge<std::uint8_t>(n);  // shard, then kept or not
  // inShard[p * shards + s]: how many keys of part p's share are in shard s.
  std::vector<std::size_t> inShard(parts * shards);
  workers.run(parts, [&](std::size_t p) {
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i) {
      marks[i] = shardOf(hashOfKey(k, i), shards);
      ++inShard[p * shards + marks[i]];
    }
  });
  std::vector<std::unique_ptr<KeySet>> sets(shards);
  workers.run(shards, [&](std::size_t s) {
    sets[s] = std::make_unique<KeySet>(KeyBytes{k});
    KeySet& set = *sets[s];
    // Room for every key of the shard, so that the set never grows: 12 bytes
    // a key, less than a set of different keys would take while doubling.
    std::size_t inThisShard = 0;
    for (std::size_t p = 0; p < parts; ++p) inThisShard += inShard[p * shards + s];
    set.reserve(inThisShard);
    // The shard's next keys, their slots fetched ahead.
    std::size_t ahead[kAhead];
    std::uint64_t hashes[kAhead];
    std::size_t queued = 0;
    auto insertOldest = [&] {
      const std::size_t slot = queued % kAhead;
      set.insert(KeyBytes{k}(ahead[slot]), hashes[slot], ahead[slot]);
    };
    const auto shard = static_cast<std::uint8_t>(s);
    for (std::size_t i = 0; i < n; ++i) {
      if (marks[i] != shard) continue;
      const std::size_t slot = queued % kAhead;
      if (queued >= kAhead) insertOldest();
      ahead[slot] = i;
      hashes[slot] = hashOfKey(k, i);
      set.prefetch(hashes[slot]);
      ++queued;
    }
    for (std::size_t q = queued > kAhead ? queued - kAhead : 0; q < queued; ++q) {
      set.insert(KeyBytes{k}(ahead[q % kAhead]), hashes[q % kAhead], ahead[q % kAhead]);
    }
  });
  // A key is kept where its shard's set holds it. The slot of each lookup is
  // fetched 2 * kAhead keys ahead, and the key the slot points to kAhead
  // ahead, so that both misses overlap with other lookups.
  workers.run(parts, [&](std::size_t p) {
    const std::size_t from = partStart(n, parts, p);
    const std::size_t to = partStart(n, parts, p + 1);
    constexpr std::size_t kRing = 2 * kAhead;
    std::uint64_t hashes[kRing];
    auto fetchSlot = [&](std::size_t j) {
      hashes[j % kRing] = hashOfKey(k, j);
      sets[marks[j]]->prefetch(hashes[j % kRing]);
    };
    auto fetchKey = [&](std::size_t j) {
      const std::uint64_t at = sets[marks[j]]->candidate(hashes[j % kRing]);
      if (at != KeySet::kMaxId) __builtin_prefetch(k + at);
    };
    for (std::size_t j = from; j < to && j < from + kRing; ++j) fetchSlot(j);
    for (std::size_t j = from; j < to && j < from + kAhead; ++j) fetchKey(j);
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t hash = hashes[i % kRing];
      const KeySet& set = *sets[marks[i]];
      marks[i] = set.find(KeyBytes{k}(i), hash) == i;
      if (i + kRing < to) fetchSlot(i + kRing);
      if (i + kAhead < to) fetchKey(i + kAhead);
    }
  });
  sets.clear();
  std::vector<std::size_t> keptIn(parts);
  workers.run(parts, [&](std::size_t p) {
    const std::size_t from = partStart(n, parts, p);
    std::size_t kept = from;
    for (std::size_t i = from; i < partStart(n, parts, p + 1); ++i) {
      if (marks[i] != 0) keys[kept++] = keys[i];
    }
    keptIn[p] = kept - from;
  });
  std::size_t kept = keptIn[0];
  for (std::size_t p = 1; p < parts; ++p) {
    std::memmove(keys.data() + kept, keys.data() + partStart(n, parts, p),
                 keptIn[p] * sizeof(std::uint64_t));
    kept += keptIn[p];
  }
  return kept;
}

}  // namespace

bool sortPacked(EntryList& entries) {
  Workers workers(threadsFor(entries.size(), kMinPerThread));
  if (!allPack(workers, entries, entries.handles())) return false;
  std::vector<std::uint64_t> keys = releaseAsKeys(workers, entries);
  sortKeys(workers, keys);
  entries = listOfKeys(workers, std::move(keys));
  return true;
}

bool uniquePacked(EntryList& entries) {
  Workers workers(threadsFor(entries.size(), kMinPerThread));
  if (!allPack(workers, entries, entries.handles())) return false;
  std::vector<std::uint64_t> keys = releaseAsKeys(workers, entries);
  keys.resize(keepFirsts(workers, keys));
  entries = listOfKeys(workers, std::move(keys));
  return true;
}

}  // namespace netsift
