// FirstSeen's rounds while the keys come in order, and the move of the keys
// held in order into the tables once they no longer do.
#include <algorithm>
#include <new>
#include <utility>

#include "extract/sets/first_seen.h"

namespace netsift {

void FirstSeen::keepRound(const Batch* batches, std::size_t count,
                          std::vector<std::string_view>& runs) {
  lastCount_ = 0;
  if (inOrder_.load(std::memory_order_relaxed)) {
    if (continuesInOrder(batches, count)) {
      keepInOrder(batches, count, runs);
      return;
    }
    inOrder_.store(false, std::memory_order_relaxed);
  }
  if (!ordered_.empty() || !byShard_.empty()) moveOrderedIntoTables();
  keepInTables(groupedRound(batches, count), count, runs);
}

bool FirstSeen::continuesInOrder(const Batch* batches, std::size_t count) const {
  bool any = !ordered_.empty();
  std::uint64_t last = any ? ordered_.back().back() : 0;
  for (std::size_t b = 0; b < count; ++b) {
    const Batch& batch = batches[b];
    if (!batch.inLineOrder) return false;
    if (batch.keys.empty()) continue;
    if (any && batch.keys.front() < last) return false;
    any = true;
    last = batch.keys.back();
  }
  return true;
}

void FirstSeen::keepInOrder(const Batch* batches, std::size_t count,
                            std::vector<std::string_view>& runs) {
  // Room first: the flags, the runs, and chunks for every key of the round.
  makeFlagRoom(batches, count, runs);
  std::size_t keys = 0;
  for (std::size_t b = 0; b < count; ++b) keys += batches[b].keys.size();
  std::size_t room = ordered_.empty() ? 0 : ordered_.back().capacity() - ordered_.back().size();
  const std::size_t chunks = ordered_.size();
  try {
    while (room < keys) {
      // Chunks grow with the keys held, so that a short run holds little.
      const std::size_t size = std::clamp<std::size_t>(orderedKeys_ + keys, 256, kOrderedChunk);
      ordered_.emplace_back().reserve(size);
      room += size;
    }
  } catch (const std::bad_alloc&) {
    ordered_.resize(chunks);
    throw;
  }
  lastBatches_ = batches;
  lastCount_ = count;
  lastInOrder_ = true;
  std::size_t chunk = chunks == 0 ? 0 : chunks - 1;
  try {
    for (std::size_t b = 0; b < count; ++b) {
      const Batch& batch = batches[b];
      unsigned char* const added = added_[b].data();
      for (std::size_t i = 0; i < batch.keys.size(); ++i) {
        const std::uint64_t key = batch.keys[i];
        // Only a batch's first key can be the last one held: a repeat.
        if (i == 0 && orderedKeys_ != 0 && key == ordered_[chunk].back()) continue;
        if (ordered_[chunk].size() == ordered_[chunk].capacity()) ++chunk;
        ordered_[chunk].push_back(key);
        ++orderedKeys_;
        added[batch.places[i]] = 1;
      }
      keepOthers(batch, added);
    }
  } catch (...) {
    // The set of texts without a key: what the round added goes again.
    forgetLastRound();
    throw;
  }
  // Chunks made for repeats that were dropped.
  while (!ordered_.empty() && ordered_.back().empty()) ordered_.pop_back();
  appendRuns(batches, count, runs);
}

void FirstSeen::moveOrderedIntoTables() {
  if (!ordered_.empty()) scatterOrdered();
  // Each shard on one thread: its table grows once to hold its list (a job
  // of few, large allocations), takes the keys in cache, and the list goes.
  // A table that throws keeps its list; the keys it took stay in, and are
  // found when the list goes in again.
  struct Recount {
    FirstSeen& seen;
    ~Recount() {
      seen.orderedKeys_ = 0;
      for (const auto& keys : seen.byShard_) seen.orderedKeys_ += keys.size();
    }
  };
  const Recount recount{*this};
  workers_.forEachPart(kShards, workers_.parts(),
                       [&](std::size_t, std::size_t from, std::size_t to) {
                         for (std::size_t s = from; s < to; ++s) {
                           UninitializedVector<std::uint64_t>& keys = byShard_[s];
                           if (keys.empty()) continue;
                           KeyTable& table = shards_[s];
                           table.reserve(keys.size());
                           bool added = false;
                           for (const std::uint64_t key : keys)
                             table.insertSpreading(key, hash_(key), &added);
                           UninitializedVector<std::uint64_t>().swap(keys);
                         }
                       });
  byShard_.clear();
  byShard_.shrink_to_fit();
}

void FirstSeen::scatterOrdered() {
  // The chunks' keys to one list a shard, the chunks shared out in parts:
  // each part counts its keys of each shard, the lists are made to size,
  // and each part writes its keys at its place in them, letting each chunk
  // go once written. Nothing changes until the lists are made; from then
  // on nothing can fail.
  const std::size_t chunks = ordered_.size();
  const std::size_t parts = std::min(chunks, workers_.parts());
  std::vector<std::size_t> at(parts * kShards, 0);  // part p's keys of shard s, then its place
  workers_.forEachPart(chunks, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    std::size_t* const counts = at.data() + p * kShards;
    for (std::size_t c = from; c < to; ++c) {
      for (const std::uint64_t key : ordered_[c]) ++counts[shardIndexOf(hash_(key))];
    }
  });
  std::vector<UninitializedVector<std::uint64_t>> lists(kShards);
  for (std::size_t s = 0; s < kShards; ++s) {
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts; ++p) total += std::exchange(at[p * kShards + s], total);
    lists[s].resize(total);
  }
  workers_.forEachPart(chunks, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    std::size_t* const place = at.data() + p * kShards;
    for (std::size_t c = from; c < to; ++c) {
      for (const std::uint64_t key : ordered_[c]) {
        const std::size_t s = shardIndexOf(hash_(key));
        lists[s][place[s]++] = key;
      }
      std::vector<std::uint64_t>().swap(ordered_[c]);
    }
  });
  ordered_.clear();
  ordered_.shrink_to_fit();
  byShard_ = std::move(lists);
}

const FirstSeen::Batch* FirstSeen::groupedRound(const Batch* batches, std::size_t count) {
  regrouped_.clear();
  if (std::none_of(batches, batches + count, [](const Batch& b) { return b.inLineOrder; }))
    return batches;
  // Batches prepared while the keys still came in order: a round or two.
  regrouped_.resize(count);
  std::vector<std::uint64_t> hashes;
  for (std::size_t b = 0; b < count; ++b) {
    const Batch& batch = batches[b];
    Batch& grouped = regrouped_[b];
    if (!batch.inLineOrder) {
      grouped = batch;
      continue;
    }
    grouped.lines = batch.lines;
    grouped.ends = batch.ends;
    grouped.others = batch.others;
    hashes.resize(batch.keys.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = hash_(batch.keys[i]);
    groupByShard(batch.keys.data(), hashes.data(), batch.places.data(), hashes.size(), grouped);
  }
  return regrouped_.data();
}

}  // namespace netsift
