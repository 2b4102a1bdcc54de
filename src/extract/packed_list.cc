#include "extract/packed_list.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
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
// The keys of a list, in the vector that held its handles.
using Keys = EntryList::Handles;

// Whether the first entry packs: lists of texts that don't, MAC addresses
// say, are turned away before any thread is started for them.
bool firstPacks(const EntryList& list) {
  std::uint64_t key;
  return !list.empty() && packKey(list[0], &key);
}

// Whether every entry packs; the handles are read on all cores.
bool allPack(Workers& workers, const EntryList& list, const EntryList::Handles& handles) {
  const std::size_t n = handles.size();
  const std::size_t parts = workers.parts();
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
Keys releaseAsKeys(Workers& workers, EntryList& list) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  const std::size_t parts = workers.parts();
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
EntryList listOfKeys(Workers& workers, Keys keys) {
  const std::size_t n = keys.size();
  // One part a thread: each part leaves the last chunk of its texts part
  // full, so more parts would cost memory.
  const std::size_t parts = workers.threads();
  std::vector<EntryList> lists(parts);
  std::vector<std::size_t> starts(parts);
  for (std::size_t p = 0; p < parts; ++p) starts[p] = partStart(n, parts, p);
  workers.run(parts, [&](std::size_t p) {
    const std::size_t to = partStart(n, parts, p + 1);
    // A text for each run of equal keys, each at most kMaxPackedLength bytes
    // and a line break.
    std::size_t runs = 0;
    for (std::size_t i = starts[p]; i < to; ++i) runs += i == starts[p] || keys[i] != keys[i - 1];
    lists[p].reserveTexts(runs * (kMaxPackedLength + 1));
    std::uint64_t previous = kNoPackedKey;
    Handle handle = 0;
    char text[kUnpackRoom] = {};
    for (std::size_t i = starts[p]; i < to; ++i) {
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
// The list is cut into one run a thread; each run is sorted on its own by
// LSD radix passes over the 60 bits above the low four (always zero),
// skipping passes over a digit all its keys share, and the runs are then
// merged on all threads, each merging the keys between two splitters drawn
// from a sample of every run. Neither step depends on how the keys spread:
// addresses that all start alike ("10.", say) sort as fast as any.

// Runs up to this size go to std::sort.
constexpr std::size_t kSmallRun = 256;
constexpr unsigned kKeyBits = 60;

// Sorts the n keys at `from` into `to` by LSD passes of kBits bits;
// `from` is scratch space afterwards.
template <unsigned kBits>
void sortRun(std::uint64_t* from, std::uint64_t* to, std::size_t n) {
  constexpr unsigned kPasses = (kKeyBits + kBits - 1) / kBits;
  constexpr std::size_t kDigits = std::size_t{1} << kBits;
  std::vector<std::uint32_t> counts(kPasses * kDigits);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned pass = 0; pass < kPasses; ++pass)
      ++counts[pass * kDigits + ((from[i] >> (4 + kBits * pass)) & (kDigits - 1))];
  }
  std::uint64_t* source = from;
  std::uint64_t* target = to;
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    std::uint32_t* c = counts.data() + pass * kDigits;
    const unsigned shift = 4 + kBits * pass;
    if (c[(source[0] >> shift) & (kDigits - 1)] == n) continue;
    std::uint32_t at = 0;
    for (std::size_t d = 0; d < kDigits; ++d) at += std::exchange(c[d], at);
    for (std::size_t i = 0; i < n; ++i)
      target[c[(source[i] >> shift) & (kDigits - 1)]++] = source[i];
    std::swap(source, target);
  }
  if (source != to) std::copy_n(source, n, to);
}

void sortOneRun(std::uint64_t* from, std::uint64_t* to, std::size_t n) {
  if (n <= kSmallRun || n > std::numeric_limits<std::uint32_t>::max()) {
    std::copy_n(from, n, to);
    std::sort(to, to + n);
  } else if (n < (std::size_t{1} << 16)) {
    sortRun<8>(from, to, n);
  } else {
    sortRun<12>(from, to, n);
  }
}

// Merges the sorted ranges [begins[r], ends[r]) into `out`.
void mergeRuns(const std::vector<const std::uint64_t*>& begins,
               const std::vector<const std::uint64_t*>& ends, std::uint64_t* out) {
  // A heap of the runs' next keys, smallest on top.
  struct Head {
    std::uint64_t key;
    std::size_t run;
  };
  std::vector<Head> heap;
  std::vector<const std::uint64_t*> next = begins;
  for (std::size_t r = 0; r < next.size(); ++r) {
    if (next[r] != ends[r]) heap.push_back({*next[r], r});
  }
  auto greater = [](const Head& a, const Head& b) { return a.key > b.key; };
  std::make_heap(heap.begin(), heap.end(), greater);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    Head& h = heap.back();
    const std::size_t r = h.run;
    // Take every key of this run up to the next smallest head.
    const std::uint64_t bound = heap.size() > 1 ? heap.front().key : ~std::uint64_t{0};
    const std::uint64_t* p = next[r];
    while (p != ends[r] && *p <= bound) *out++ = *p++;
    next[r] = p;
    if (p == ends[r]) {
      heap.pop_back();
    } else {
      h.key = *p;
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }
}

void sortKeys(Workers& workers, Keys& keys) {
  const std::size_t n = keys.size();
  const std::size_t runs = workers.threads();
  if (n <= kSmallRun || runs == 1) {
    LargeArray<std::uint64_t> scratch = allocateLarge<std::uint64_t>(n);
    std::copy_n(keys.data(), n, scratch.get());
    sortOneRun(scratch.get(), keys.data(), n);
    return;
  }
  LargeArray<std::uint64_t> sorted = allocateLarge<std::uint64_t>(n);
  workers.run(runs, [&](std::size_t r) {
    const std::size_t from = partStart(n, runs, r);
    sortOneRun(keys.data() + from, sorted.get() + from, partStart(n, runs, r + 1) - from);
  });
  // Splitters: a sample of every run, sorted, taken at even steps.
  constexpr std::size_t kSamplesPerRun = 64;
  std::vector<std::uint64_t> sample;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t from = partStart(n, runs, r);
    const std::size_t size = partStart(n, runs, r + 1) - from;
    for (std::size_t j = 0; j < kSamplesPerRun; ++j)
      sample.push_back(sorted[from + size * j / kSamplesPerRun]);
  }
  std::sort(sample.begin(), sample.end());
  const std::size_t segments = kPartsPerThread * runs;
  // bounds[t * runs + r]: where segment t starts in run r; keys equal to a
  // splitter all go to the segment it starts.
  std::vector<const std::uint64_t*> bounds((segments + 1) * runs);
  for (std::size_t r = 0; r < runs; ++r) {
    const std::uint64_t* first = sorted.get() + partStart(n, runs, r);
    const std::uint64_t* last = sorted.get() + partStart(n, runs, r + 1);
    bounds[r] = first;
    bounds[segments * runs + r] = last;
    for (std::size_t t = 1; t < segments; ++t) {
      const std::uint64_t splitter = sample[sample.size() * t / segments];
      bounds[t * runs + r] = std::lower_bound(first, last, splitter);
    }
  }
  std::vector<std::size_t> outStarts(segments + 1);
  for (std::size_t t = 0; t < segments; ++t) {
    std::size_t size = 0;
    for (std::size_t r = 0; r < runs; ++r)
      size += static_cast<std::size_t>(bounds[(t + 1) * runs + r] - bounds[t * runs + r]);
    outStarts[t + 1] = outStarts[t] + size;
  }
  workers.run(segments, [&](std::size_t t) {
    const std::vector<const std::uint64_t*> begins(
        bounds.begin() + static_cast<std::ptrdiff_t>(t * runs),
        bounds.begin() + static_cast<std::ptrdiff_t>((t + 1) * runs));
    const std::vector<const std::uint64_t*> ends(
        bounds.begin() + static_cast<std::ptrdiff_t>((t + 1) * runs),
        bounds.begin() + static_cast<std::ptrdiff_t>((t + 2) * runs));
    mergeRuns(begins, ends, keys.data() + outStarts[t]);
  });
}

// How often each of a few keys occurs: open addressing on the keys
// themselves, doubled when half full. kNoPackedKey marks an empty slot.
class KeyCounts {
 public:
  KeyCounts() { resize(64); }
  void add(std::uint64_t key, std::size_t count) {
    if (2 * (size_ + 1) > keys_.size()) resize(2 * keys_.size());
    std::size_t i = slotOf(key);
    while (keys_[i] != key && keys_[i] != kNoPackedKey) i = (i + 1) & (keys_.size() - 1);
    if (keys_[i] == kNoPackedKey) {
      keys_[i] = key;
      ++size_;
    }
    counts_[i] += count;
  }
  std::size_t size() const { return size_; }
  // Calls f(key, count) for every key, in no order.
  template <typename F>
  void forEach(F f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != kNoPackedKey) f(keys_[i], counts_[i]);
    }
  }

 private:
  std::size_t slotOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15u) >> shift_);
  }
  void resize(std::size_t capacity) {
    std::vector<std::uint64_t> keys(capacity, kNoPackedKey);
    std::vector<std::size_t> counts(capacity);
    keys.swap(keys_);
    counts.swap(counts_);
    shift_ = static_cast<unsigned>(64 - __builtin_ctzll(capacity));
    size_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != kNoPackedKey) add(keys[i], counts[i]);
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> counts_;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

// A list with few distinct keys is sorted by counting them, on all cores,
// sorting the distinct ones and writing each as often as it occurs: two
// passes over the keys where the radix sort makes seven. Returns false,
// having changed nothing, if the first keys are not few enough.
constexpr std::size_t kCountProbe = std::size_t{1} << 16;
constexpr std::size_t kFewPerProbe = kCountProbe / 64;

bool sortByCounting(Workers& workers, Keys& keys) {
  const std::size_t n = keys.size();
  {
    KeyCounts probe;
    for (std::size_t i = 0; i < std::min(n, kCountProbe); ++i) {
      probe.add(keys[i], 1);
      if (probe.size() > kFewPerProbe) return false;
    }
  }
  const std::size_t parts = workers.parts();
  std::vector<KeyCounts> counts(parts);
  workers.run(parts, [&](std::size_t p) {
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i)
      counts[p].add(keys[i], 1);
  });
  KeyCounts all;
  for (const KeyCounts& c : counts)
    c.forEach([&](std::uint64_t k, std::size_t m) { all.add(k, m); });
  counts.clear();
  std::vector<std::pair<std::uint64_t, std::size_t>> distinct;
  distinct.reserve(all.size());
  all.forEach([&](std::uint64_t k, std::size_t m) { distinct.emplace_back(k, m); });
  std::sort(distinct.begin(), distinct.end());
  // Each part writes the runs of the distinct keys that start in its share.
  std::vector<std::size_t> runStarts(distinct.size() + 1);
  for (std::size_t d = 0; d < distinct.size(); ++d)
    runStarts[d + 1] = runStarts[d] + distinct[d].second;
  workers.run(parts, [&](std::size_t p) {
    const std::size_t from = partStart(n, parts, p);
    const std::size_t to = partStart(n, parts, p + 1);
    auto d = static_cast<std::size_t>(std::upper_bound(runStarts.begin(), runStarts.end(), from) -
                                      runStarts.begin() - 1);
    for (std::size_t i = from; i < to; ++d) {
      const std::size_t end = std::min(to, runStarts[d + 1]);
      std::fill(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(end), distinct[d].first);
      i = end;
    }
  });
  return true;
}

// ------------------------------------------------------- dropping repeats
//
// Each key belongs to one of a few shards by its hash, a few per thread, and
// more for long lists.
// The keys are moved into an array shard by shard, each shard's in list
// order; a TextSet per shard then finds the repeats among its keys, and the
// keys that are no repeats are taken back in list order.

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
std::size_t keepFirstsInOrder(Keys& keys) {
  const std::size_t n = keys.size();
  KeySet set(KeyBytes{keys.data()});
  std::size_t kept = 0;
  forEachHashAhead(
      set, 0, n, [&](std::size_t j) { return hashOfKey(keys.data(), j); },
      [&](std::size_t i, std::uint64_t hash) {
        // Kept keys move to the front; a key is held by its kept position.
        keys[kept] = keys[i];
        if (set.insertNew(KeyBytes{keys.data()}(kept), hash, kept)) ++kept;
      });
  return kept;
}

// A shard of about this many keys keeps its set within the caches, which
// pays on one thread too: a set of every key of a long list misses the
// cache at nearly every key.
constexpr std::size_t kKeysPerShard = std::size_t{1} << 18;
// shardOf() gives a byte.
constexpr std::size_t kMaxShards = 255;

Keys keepFirsts(Workers& workers, Keys keys) {
  const std::size_t n = keys.size();
  const std::size_t parts = workers.parts();
  const std::size_t shards =
      std::max(workers.threads() == 1 ? 1 : parts, std::min(n / kKeysPerShard, kMaxShards));
  if (shards == 1) {
    keys.resize(keepFirstsInOrder(keys));
    return keys;
  }
  LargeArray<std::uint8_t> shardOfKey = allocateLarge<std::uint8_t>(n);
  // starts[p * shards + s]: where part p's keys of shard s go in `byShard`,
  // which holds the keys shard by shard, each shard's in list order.
  std::vector<std::size_t> starts(parts * shards);
  workers.run(parts, [&](std::size_t p) {
    std::size_t* count = starts.data() + p * shards;
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i) {
      shardOfKey[i] = shardOf(hashOfKey(keys.data(), i), shards);
      ++count[shardOfKey[i]];
    }
  });
  std::vector<std::size_t> shardStarts(shards + 1);
  std::size_t at = 0;
  for (std::size_t s = 0; s < shards; ++s) {
    shardStarts[s] = at;
    for (std::size_t p = 0; p < parts; ++p) at += std::exchange(starts[p * shards + s], at);
  }
  shardStarts[shards] = at;
  LargeArray<std::uint64_t> byShard = allocateLarge<std::uint64_t>(n);
  workers.run(parts, [&](std::size_t p) {
    std::vector<std::size_t> next(starts.begin() + static_cast<std::ptrdiff_t>(p * shards),
                                  starts.begin() + static_cast<std::ptrdiff_t>((p + 1) * shards));
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i)
      byShard[next[shardOfKey[i]]++] = keys[i];
  });
  keys = Keys();
  // Each shard's repeats are found with a set of its own, made and let go
  // on one thread, and marked in their low bit: no key's text has it set,
  // and a repeat is never looked at again.
  const std::uint64_t* k = byShard.get();
  workers.run(shards, [&](std::size_t s) {
    const std::size_t from = shardStarts[s];
    const std::size_t to = shardStarts[s + 1];
    KeySet set(KeyBytes{k});
    set.reserve(to - from);
    forEachHashAhead(
        set, from, to, [&](std::size_t j) { return hashOfKey(k, j); },
        [&](std::size_t j, std::uint64_t hash) {
          if (!set.insertNew(KeyBytes{k}(j), hash, j)) byShard[j] |= 1;
        });
  });
  // Back in list order: each part walks its keys' places in their shards.
  std::vector<std::size_t> keptIn(parts + 1);
  workers.run(parts, [&](std::size_t p) {
    std::vector<std::size_t> next(starts.begin() + static_cast<std::ptrdiff_t>(p * shards),
                                  starts.begin() + static_cast<std::ptrdiff_t>((p + 1) * shards));
    std::size_t kept = 0;
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i)
      kept += (byShard[next[shardOfKey[i]]++] & 1) == 0;
    keptIn[p + 1] = kept;
  });
  for (std::size_t p = 0; p < parts; ++p) keptIn[p + 1] += keptIn[p];
  Keys firsts(keptIn[parts]);
  workers.run(parts, [&](std::size_t p) {
    std::vector<std::size_t> next(starts.begin() + static_cast<std::ptrdiff_t>(p * shards),
                                  starts.begin() + static_cast<std::ptrdiff_t>((p + 1) * shards));
    std::size_t out = keptIn[p];
    for (std::size_t i = partStart(n, parts, p); i < partStart(n, parts, p + 1); ++i) {
      const std::uint64_t key = byShard[next[shardOfKey[i]]++];
      if ((key & 1) == 0) firsts[out++] = key;
    }
  });
  return firsts;
}

}  // namespace

bool sortPacked(EntryList& entries, const ThreadTuning& tuning) {
  if (!firstPacks(entries)) return false;
  Workers workers(threadsFor(entries.size(), tuning));
  if (!allPack(workers, entries, entries.handles())) return false;
  Keys keys = releaseAsKeys(workers, entries);
  if (!sortByCounting(workers, keys)) sortKeys(workers, keys);
  entries = listOfKeys(workers, std::move(keys));
  return true;
}

bool uniquePacked(EntryList& entries, const ThreadTuning& tuning) {
  if (!firstPacks(entries)) return false;
  Workers workers(threadsFor(entries.size(), tuning));
  if (!allPack(workers, entries, entries.handles())) return false;
  Keys keys = releaseAsKeys(workers, entries);
  keys = keepFirsts(workers, std::move(keys));
  entries = listOfKeys(workers, std::move(keys));
  return true;
}

}  // namespace netsift
