// keepFirsts() (packed_keys.h).
//
// Each key belongs to one of a few shards by its hash, a few per thread, and
// more for long lists. The keys are moved into an array shard by shard, each
// shard's in list order; a TextSet per shard then finds the repeats among
// its keys, and the keys that are no repeats are taken back in list order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/large_array.h"
#include "extract/packed_keys.h"
#include "extract/text_set.h"

namespace netsift {
namespace {

// The key at a position of an array of keys.
struct KeyBytes {
  const std::uint64_t* keys;
  std::string_view operator()(std::uint64_t position) const { return bytesOfKey(keys[position]); }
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
std::size_t keepFirstsInOrder(PackedKeys& keys) {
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

// Where part p's next key of each shard goes in the array of keys by shard:
// a copy of part p's row of `starts`, one cursor a shard.
std::vector<std::size_t> cursorsOf(const std::vector<std::size_t>& starts, std::size_t p,
                                   std::size_t shards) {
  return {starts.begin() + static_cast<std::ptrdiff_t>(p * shards),
          starts.begin() + static_cast<std::ptrdiff_t>((p + 1) * shards)};
}

}  // namespace

PackedKeys keepFirsts(Workers& workers, PackedKeys keys) {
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
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    std::size_t* count = starts.data() + p * shards;
    for (std::size_t i = from; i < to; ++i) {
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
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    std::vector<std::size_t> next = cursorsOf(starts, p, shards);
    for (std::size_t i = from; i < to; ++i) byShard[next[shardOfKey[i]]++] = keys[i];
  });
  keys = PackedKeys();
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
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    std::vector<std::size_t> next = cursorsOf(starts, p, shards);
    std::size_t kept = 0;
    for (std::size_t i = from; i < to; ++i) kept += (byShard[next[shardOfKey[i]]++] & 1) == 0;
    keptIn[p + 1] = kept;
  });
  for (std::size_t p = 0; p < parts; ++p) keptIn[p + 1] += keptIn[p];
  PackedKeys firsts(keptIn[parts]);
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    std::vector<std::size_t> next = cursorsOf(starts, p, shards);
    std::size_t out = keptIn[p];
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t key = byShard[next[shardOfKey[i]]++];
      if ((key & 1) == 0) firsts[out++] = key;
    }
  });
  return firsts;
}

}  // namespace netsift
