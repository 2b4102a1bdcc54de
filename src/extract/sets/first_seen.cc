#include "extract/sets/first_seen.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "extract/sets/batch_repeats.h"
#include "extract/sets/line_keys.h"

namespace netsift {
namespace {

// A preparing thread's scratch, kept from batch to batch and freed when the
// thread ends. Held through a pthread key, not thread_local: glibc aborts
// the process when it has no memory to register a thread_local's
// destructor, where a key reports the failure (std::bad_alloc here).
struct Scratch {
  RepeatFilter filter;  // batch_repeats.h
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> places;
};

// Drops the keys of keys[from..) equal to the one before them (their
// places with them); returns whether the keys left all rise.
bool dropRepeatsSideBySide(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& places,
                           std::size_t from) {
  bool rising = true;
  std::size_t n = from;
  for (std::size_t i = from; i < keys.size(); ++i) {
    if (n != 0 && keys[i] <= keys[n - 1]) {
      if (keys[i] == keys[n - 1]) continue;
      rising = false;
    }
    keys[n] = keys[i];
    places[n++] = places[i];
  }
  keys.resize(n);
  places.resize(n);
  return rising;
}

void freeScratch(void* scratch) { delete static_cast<Scratch*>(scratch); }

Scratch& threadScratch() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (::pthread_key_create(&made, freeScratch) != 0) throw std::bad_alloc();
    return made;
  }();
  if (auto* scratch = static_cast<Scratch*>(::pthread_getspecific(key))) return *scratch;
  auto scratch = std::make_unique<Scratch>();
  if (::pthread_setspecific(key, scratch.get()) != 0) throw std::bad_alloc();
  return *scratch.release();
}

}  // namespace

FirstSeen::FirstSeen(Mode mode, const KeyHash& hash, std::size_t threads)
    : mode_(mode),
      hash_(hash),
      workers_(threads != 0 ? threads : threadsFor(std::numeric_limits<std::size_t>::max(), 1)) {
  shards_.reserve(kShards);
  for (std::size_t s = 0; s < kShards; ++s)
    shards_.emplace_back(false, hash_, KeyTable::Arrays::kHeap);
  shardKeys_.resize(kShards);
  growths_.resize(kShards);
  touched_.reserve(kShards);
  growing_.reserve(kShards);
}

void FirstSeen::prepare(std::string_view lines, Batch& batch) const {
  batch.lines = lines;
  batch.ends.clear();
  batch.others.clear();
  // Keys and places in batch order first (and the hashes of the keys
  // that stay once the repeats are gone), in the preparing thread's
  // scratch, so that a batch waiting for its turn holds each array once.
  Scratch& scratch = threadScratch();
  std::vector<std::uint64_t>& keys = scratch.keys;
  std::vector<std::uint64_t>& hashes = scratch.hashes;
  std::vector<std::uint32_t>& places = scratch.places;
  keys.clear();
  hashes.clear();
  places.clear();
  // While the set holds its keys in order, repeats side by side go, and a
  // batch whose keys then rise stays in line order; the first step that
  // does not rise hands the batch to the filter.
  bool rising = inOrder_.load(std::memory_order_relaxed);
  if (!rising) startBatch(scratch.filter);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t from = keys.size();
    at = keyLines(
        mode_, lines, at, kStepKeys,
        [&](std::uint64_t key, std::size_t end) {
          keys.push_back(key);
          places.push_back(static_cast<std::uint32_t>(batch.ends.size()));
          batch.ends.push_back(static_cast<std::uint32_t>(end));
        },
        [&](std::string_view, std::size_t end) {
          batch.others.push_back(static_cast<std::uint32_t>(batch.ends.size()));
          batch.ends.push_back(static_cast<std::uint32_t>(end));
        });
    if (rising) {
      if (dropRepeatsSideBySide(keys, places, from)) continue;
      rising = false;
      startBatch(scratch.filter);
    }
    dropRepeatsOfStep(keys, hashes, places, scratch.filter, hash_);
  }
  if (rising) {
    batch.keys.assign(keys.begin(), keys.end());
    batch.places.assign(places.begin(), places.end());
    batch.inLineOrder = true;
    return;
  }
  endBatch(scratch.filter, keys.size());
  groupByShard(keys.data(), hashes.data(), places.data(), keys.size(), batch);
}

void FirstSeen::groupByShard(const std::uint64_t* keys, const std::uint64_t* hashes,
                             const std::uint32_t* places, std::size_t n, Batch& batch) {
  batch.inLineOrder = false;
  std::array<std::uint32_t, kShards + 1>& starts = batch.starts;
  starts.fill(0);
  for (std::size_t i = 0; i < n; ++i) ++starts[shardIndexOf(hashes[i]) + 1];
  std::uint32_t most = 0;
  for (std::size_t s = 0; s < kShards; ++s) {
    most = std::max(most, starts[s + 1]);
    starts[s + 1] += starts[s];
  }
  batch.mostInShard = most;
  std::array<std::uint32_t, kShards> next;
  std::copy_n(starts.begin(), kShards, next.begin());
  batch.keys.resize(n);
  batch.places.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = next[shardIndexOf(hashes[i])]++;
    batch.keys[at] = keys[i];
    batch.places[at] = places[i];
  }
}

void FirstSeen::keepInShards(const Batch& batch, std::size_t from, std::size_t to,
                             unsigned char* added) {
  // The shards' entries lie side by side: one run of lookups, each fetched
  // kAhead entries early from whichever table it goes to.
  const std::size_t first = batch.starts[from];
  const std::size_t last = batch.starts[to];
  const std::uint64_t* const keys = batch.keys.data();
  const std::uint32_t* const places = batch.places.data();
  KeyTable* const tables = shards_.data();
  const KeyHash keyHash = hash_;  // kept in registers: the stores to `added` may alias a member
  // The hashes are made again from the keys (a batch holds no hashes, so
  // that the batches waiting for their turn take less memory), each once:
  // kept for the kAhead entries between its prefetch and its lookup.
  std::array<std::uint64_t, kAhead> ahead{};
  for (std::size_t i = first; i < last && i < first + kAhead; ++i) {
    const std::uint64_t hash = keyHash(keys[i]);
    ahead[i % kAhead] = hash;
    tables[shardIndexOf(hash)].prefetchWithNext(hash);
  }
  for (std::size_t i = first; i < last; ++i) {
    const std::uint64_t hash = ahead[i % kAhead];
    if (i + kAhead < last) {
      const std::uint64_t next = keyHash(keys[i + kAhead]);
      ahead[i % kAhead] = next;
      tables[shardIndexOf(next)].prefetchWithNext(next);
    }
    bool isNew = false;
    tables[shardIndexOf(hash)].insertSpreading(keys[i], hash, &isNew);
    added[places[i]] = isNew ? 1 : 0;
  }
}

std::string_view FirstSeen::textAt(const Batch& batch, std::uint32_t place) {
  const std::uint32_t from = place == 0 ? 0 : batch.ends[place - 1];
  std::size_t length = batch.ends[place] - from;
  if (length != 0 && batch.lines[from + length - 1] == '\n') --length;
  return batch.lines.substr(from, length);
}

void FirstSeen::keepOthers(const Batch& batch, unsigned char* added) {
  for (const std::uint32_t place : batch.others)
    added[place] = others_.emplace(textAt(batch, place)).second ? 1 : 0;
}

void FirstSeen::forgetLastRound() {
  // KeyTable::remove() leaves each table as if the key had never gone in,
  // whatever moved since (a table that grew, or placed its keys again with
  // a new salt): the set then holds exactly what it held before the round.
  if (lastInOrder_) {
    while (!ordered_.empty() && ordered_.back().empty()) ordered_.pop_back();
  }
  for (std::size_t b = lastCount_; b-- > 0;) {
    const Batch& batch = lastBatches_[b];
    const unsigned char* const added = added_[b].data();
    for (std::size_t i = batch.keys.size(); i-- > 0;) {
      if (added[batch.places[i]] == 0) continue;
      if (lastInOrder_) {
        // Last in, first out: the round's keys are the last held.
        ordered_.back().pop_back();
        --orderedKeys_;
        if (ordered_.back().empty()) ordered_.pop_back();
        continue;
      }
      const std::uint64_t hash = hash_(batch.keys[i]);
      shards_[shardIndexOf(hash)].remove(batch.keys[i], hash);
    }
    for (const std::uint32_t place : batch.others) {
      if (added[place] == 0) continue;
      const auto text = others_.find(textAt(batch, place));
      if (text != others_.end()) others_.erase(text);
    }
  }
  lastCount_ = 0;
}

void FirstSeen::keepInTables(const Batch* batches, std::size_t count,
                             std::vector<std::string_view>& runs) {
  // Whatever this throws before its changes begin leaves the set as it was.
  lastCount_ = 0;
  makeRoom(batches, count, runs);
  lastBatches_ = batches;
  lastCount_ = count;
  lastInOrder_ = false;
  std::size_t keyed = 0;
  for (std::size_t b = 0; b < count; ++b) keyed += batches[b].keys.size();
  try {
    // Shards [from, to) take their entries of every batch, in order, once
    // the tables that must grow have moved into the arrays makeRoom() made:
    // a table that grows holds the same keys, only its room changes.
    auto keepShards = [&](std::size_t part, std::size_t from, std::size_t to) {
      for (std::size_t s = from; s < to; ++s) {
        if (growths_[s].buckets != 0) shards_[s].grow(std::move(growths_[s]), &retired_[part]);
      }
      for (std::size_t b = 0; b < count; ++b) {
        keepInShards(batches[b], from, to, added_[b].data());
      }
    };
    if (workers_.threads() > 1 && keyed >= kMinParallelEntries) {
      // A part a kMinParallelEntries / 8 keys, up to the workers' parts.
      const std::size_t parts = std::min(retired_.size(), 8 * keyed / kMinParallelEntries);
      workers_.forEachPart(kShards, parts, keepShards);
    } else {
      for (const std::uint32_t s : growing_) shards_[s].grow(std::move(growths_[s]), &retired_[0]);
      for (std::size_t b = 0; b < count; ++b)
        keepInShards(batches[b], 0, kShards, added_[b].data());
    }
    dropGrowths();
    // The tables' old arrays are freed here, on this thread alone.
    for (RetiredArrays& r : retired_) r.release();
    for (std::size_t b = 0; b < count; ++b) keepOthers(batches[b], added_[b].data());
  } catch (...) {
    for (RetiredArrays& r : retired_) r.release();
    dropGrowths();
    // A table that cannot grow, the set of texts without a key, or starting
    // the threads: what the round added goes again.
    forgetLastRound();
    throw;
  }
  appendRuns(batches, count, runs);
}

void FirstSeen::appendRuns(const Batch* batches, std::size_t count,
                           std::vector<std::string_view>& runs) const {
  // Within the room made: appends without allocating. Lines kept one after
  // another make one run; the flags are bytes of 0 and 1, so memchr() finds
  // each run's ends.
  for (std::size_t b = 0; b < count; ++b) {
    const Batch& batch = batches[b];
    const unsigned char* const added = added_[b].data();
    const std::size_t n = batch.ends.size();
    for (std::size_t i = 0; i < n;) {
      const auto* first = static_cast<const unsigned char*>(std::memchr(added + i, 1, n - i));
      if (first == nullptr) break;
      const auto* past = static_cast<const unsigned char*>(
          std::memchr(first, 0, static_cast<std::size_t>(added + n - first)));
      const auto from = static_cast<std::size_t>(first - added);
      const std::size_t to = past == nullptr ? n : static_cast<std::size_t>(past - added);
      const std::uint32_t begin = from == 0 ? 0 : batch.ends[from - 1];
      runs.emplace_back(batch.lines.data() + begin, batch.ends[to - 1] - begin);
      i = to;
    }
  }
}

void FirstSeen::keepNew(const Batch* batches, std::size_t count, std::string& kept) {
  std::size_t lineBytes = 0;
  for (std::size_t b = 0; b < count; ++b) lineBytes += batches[b].lines.size();
  kept.reserve(kept.size() + lineBytes);
  runs_.clear();
  keepRound(batches, count, runs_);
  // Within the room made: appends without allocating.
  for (const std::string_view run : runs_) kept.append(run);
}

void FirstSeen::keepNew(std::string_view lines, std::string& kept) {
  // Batches of at most kBatchLines short lines keep the scratch small;
  // with threads to spare, runs of 64 KiB or more are cut into a batch a
  // thread, and a round of batches is prepared at once.
  constexpr std::size_t kBatchBytes = kBatchLines * 16;
  constexpr std::size_t kMinBatchBytes = std::size_t{1} << 16;
  const std::size_t threads = workers_.threads();
  const std::size_t batchBytes =
      std::clamp(lines.size() / threads + 1, std::min(kMinBatchBytes, kBatchBytes), kBatchBytes);
  const std::size_t perRound = lines.size() > batchBytes ? threads : 1;
  if (scratch_.size() < perRound) scratch_.resize(perRound);
  std::vector<std::string_view> round;
  while (!lines.empty()) {
    round.clear();
    while (!lines.empty() && round.size() < perRound) {
      std::size_t cut = lines.size();
      if (cut > batchBytes) {
        const std::size_t nl = lines.find('\n', batchBytes);
        cut = nl == std::string_view::npos ? lines.size() : nl + 1;
      }
      round.push_back(lines.substr(0, cut));
      lines.remove_prefix(cut);
    }
    if (round.size() > 1) {
      workers_.run(round.size(), [&](std::size_t p) { prepare(round[p], scratch_[p]); });
    } else {
      prepare(round[0], scratch_[0]);
    }
    keepNew(scratch_.data(), round.size(), kept);
  }
}

std::size_t FirstSeen::size() const {
  std::size_t n = others_.size() + orderedKeys_;
  for (const KeyTable& t : shards_) n += t.size();
  return n;
}

std::size_t FirstSeen::overflows() const {
  std::size_t n = 0;
  for (const KeyTable& t : shards_) n += t.overflows();
  return n;
}

std::size_t FirstSeen::longestProbe() const {
  std::size_t longest = 0;
  for (const KeyTable& t : shards_) longest = std::max(longest, t.longestProbe());
  return longest;
}

std::size_t FirstSeen::bytes() const {
  std::size_t n = others_.bucket_count() * sizeof(void*);
  for (const std::string& s : others_) n += sizeof(std::string) + 2 * sizeof(void*) + s.capacity();
  for (const KeyTable& t : shards_) n += t.bytes();
  for (const std::vector<std::uint64_t>& chunk : ordered_)
    n += chunk.capacity() * sizeof(std::uint64_t);
  for (const auto& keys : byShard_) n += keys.capacity() * sizeof(std::uint64_t);
  return n;
}

}  // namespace netsift
