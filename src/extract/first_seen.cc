/*
 * Filters batches of lines down to those whose entry has not occurred before. prepare() gives
 * lines their keys and hashes and groups them by shard; keepNew() on a batch inserts them shard by
 * shard, flags the new ones in added_, then copies the flagged lines out in input order. Texts
 * without a key go through others_ after the shards are done. The tables and added_ are shared
 * between calls, so batches must be taken one at a time.
 */
#include "extract/first_seen.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "extract/entry_key.h"

namespace netsift {
namespace {

// The top kShardBits bits of the hash. The table picks its home slot from the bits below them, so
// the keys of one shard still spread over its slots.
std::size_t shardIndex(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - FirstSeen::kShardBits));
}

}  // namespace

FirstSeen::FirstSeen(Mode mode, std::size_t threads)
    : mode_(mode),
      workers_(threads != 0 ? threads : threadsFor(std::numeric_limits<std::size_t>::max(), 1)) {
  shards_.reserve(kShards);
  for (std::size_t s = 0; s < kShards; ++s) shards_.emplace_back(false);
}

void FirstSeen::prepare(std::string_view lines, Batch& batch) const {
  batch.lines = lines;
  batch.ends.clear();
  batch.places.clear();
  batch.others.clear();
  // Keys, hashes and places in batch order first.
  std::vector<std::uint64_t>& keys = batch.keys;
  std::vector<std::uint64_t>& hashes = batch.hashes;
  keys.clear();
  hashes.clear();
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  for (const char* p = begin; p < end;) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) nl = end;  // a last line without its '\n' is taken as it is
    std::uint64_t key = 0;
    const auto place = static_cast<std::uint32_t>(batch.ends.size());
    if (entryKey(mode_, {p, static_cast<std::size_t>(nl - p)}, &key)) {
      keys.push_back(key);
      hashes.push_back(hashKey(key));
      batch.places.push_back(place);
    } else {
      batch.others.push_back(place);
    }
    p = nl == end ? end : nl + 1;
    // Offsets are 32 bits wide, so a batch has to stay below 4 GiB.
    batch.ends.push_back(static_cast<std::uint32_t>(p - begin));
  }
  // Then grouped by shard, each group in batch order, in the back halves
  // of the arrays, which are then moved to the front.
  const std::size_t n = keys.size();
  std::array<std::uint32_t, kShards + 1>& starts = batch.starts;
  starts.fill(0);
  // Counted one place up so that the running sum leaves each shard's start in starts[s]: 2 keys in
  // shard 0 and 1 in shard 1 give 0, 2, 3.
  for (std::size_t i = 0; i < n; ++i) ++starts[shardIndex(hashes[i]) + 1];
  for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
  std::array<std::uint32_t, kShards> next;
  std::copy_n(starts.begin(), kShards, next.begin());
  keys.resize(2 * n);
  hashes.resize(2 * n);
  batch.places.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Repeats of a key share a shard and stay in batch order there, so the earliest is inserted
    // first and is the one reported as new.
    const std::size_t at = n + next[shardIndex(hashes[i])]++;
    keys[at] = keys[i];
    hashes[at] = hashes[i];
    batch.places[at] = batch.places[i];
  }
  keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
  hashes.erase(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(n));
  batch.places.erase(batch.places.begin(), batch.places.begin() + static_cast<std::ptrdiff_t>(n));
}

void FirstSeen::keepInShard(const Batch& batch, std::size_t s) {
  KeyTable& table = shards_[s];
  const std::size_t from = batch.starts[s];
  const std::size_t to = batch.starts[s + 1];
  const std::uint64_t* const keys = batch.keys.data();
  const std::uint64_t* const hashes = batch.hashes.data();
  for (std::size_t i = from; i < to && i < from + kAhead; ++i) table.prefetch(hashes[i]);
  for (std::size_t i = from; i < to; ++i) {
    if (i + kAhead < to) table.prefetch(hashes[i + kAhead]);
    bool added = false;
    table.insert(keys[i], hashes[i], &added);
    added_[batch.places[i]] = added ? 1 : 0;
  }
}

void FirstSeen::keepNew(const Batch& batch, std::string& kept) {
  const std::size_t n = batch.ends.size();
  added_.assign(n, 0);
  // Lines kept one after another are appended as one run.
  const char* const lines = batch.lines.data();
  auto appendKept = [&] {
    std::uint32_t runFrom = 0;
    std::uint32_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t to = batch.ends[i];
      if (added_[i] == 0) {
        // A line already seen ends the run: with 9-byte lines flagged 1, 1, 0, 1, bytes 0 to 18 go
        // out here and 27 to 36 after the loop.
        if (runFrom != from) kept.append(lines + runFrom, from - runFrom);
        runFrom = to;
      }
      from = to;
    }
    if (runFrom != from) kept.append(lines + runFrom, from - runFrom);
  };
  try {
    if (workers_.threads() > 1 && batch.keys.size() >= kMinParallelEntries) {
      // Each call touches its own table and its own places in added_, so the shards need no lock
      // and may run in any order.
      workers_.run(kShards, [&](std::size_t s) { keepInShard(batch, s); });
    } else {
      for (std::size_t s = 0; s < kShards; ++s) keepInShard(batch, s);
    }
    for (const std::uint32_t place : batch.others) {
      const std::uint32_t from = place == 0 ? 0 : batch.ends[place - 1];
      std::size_t length = batch.ends[place] - from;
      // The line break is not part of the text, so a last line without one matches the same text
      // seen with one.
      if (length != 0 && lines[from + length - 1] == '\n') --length;
      added_[place] = others_.emplace(lines + from, length).second ? 1 : 0;
    }
  } catch (...) {
    // The entries taken so far are in the set: their lines must be kept.
    appendKept();
    throw;
  }
  appendKept();
}

void FirstSeen::keepNew(std::string_view lines, std::string& kept) {
  // Pieces of about kPieceLines short lines keep the scratch batch small.
  constexpr std::size_t kPieceBytes = kPieceLines * 16;
  while (!lines.empty()) {
    std::size_t cut = lines.size();
    if (cut > kPieceBytes) {
      // The cut falls after the first line break at or past byte 65536, so no line is split
      // between pieces.
      const std::size_t nl = lines.find('\n', kPieceBytes);
      cut = nl == std::string_view::npos ? lines.size() : nl + 1;
    }
    prepare(lines.substr(0, cut), piece_);
    keepNew(piece_, kept);
    lines.remove_prefix(cut);
  }
}

std::size_t FirstSeen::size() const {
  std::size_t n = others_.size();
  for (const KeyTable& t : shards_) n += t.size();
  return n;
}

std::size_t FirstSeen::bytes() const {
  // An estimate: a pointer per bucket, and for each string its object, two pointers for the node
  // and its capacity.
  std::size_t n = others_.bucket_count() * sizeof(void*);
  for (const std::string& s : others_) n += sizeof(std::string) + 2 * sizeof(void*) + s.capacity();
  for (const KeyTable& t : shards_) n += t.bytes();
  return n;
}

}  // namespace netsift
