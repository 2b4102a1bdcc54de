// FirstSeen's rounds while the keys come in order, and the move of the keys
// held in order into the tables once they no longer do.
#include <algorithm>
#include <new>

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
  if (!ordered_.empty()) moveOrderedIntoTables();
  keepInTables(groupedRound(batches, count), count, &runs);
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
  makeFlagRoom(batches, count, &runs);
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
      const char* const lines = batch.lines.data();
      for (const std::uint32_t place : batch.others) {
        const std::uint32_t from = place == 0 ? 0 : batch.ends[place - 1];
        std::size_t length = batch.ends[place] - from;
        if (length != 0 && lines[from + length - 1] == '\n') --length;
        added[place] = others_.emplace(lines + from, length).second ? 1 : 0;
      }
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
  // A step takes a chunk a thread: each chunk is grouped by shard as a
  // batch of its own, on the threads, and the batches go into the tables
  // as one round of keys known to be new; the chunks then go. The last
  // chunks go first, so that the chunks left stay in ordered_'s front
  // ones. A step that throws changes nothing.
  std::vector<Batch> step(std::min(workers_.threads(), ordered_.size()));
  while (!ordered_.empty()) {
    const std::size_t count = std::min(step.size(), ordered_.size());
    const std::size_t first = ordered_.size() - count;
    workers_.run(count, [&](std::size_t p) {
      const std::vector<std::uint64_t>& chunk = ordered_[first + p];
      Batch& batch = step[p];
      std::vector<std::uint64_t> chunkHashes(chunk.size());
      std::vector<std::uint32_t> places(chunk.size());
      batch.ends.resize(chunk.size());
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunkHashes[i] = hash_(chunk[i]);
        places[i] = static_cast<std::uint32_t>(i);
        batch.ends[i] = static_cast<std::uint32_t>(i + 1);
      }
      groupByShard(chunk.data(), chunkHashes.data(), places.data(), chunk.size(), batch);
    });
    keepInTables(step.data(), count, nullptr);
    lastCount_ = 0;
    for (std::size_t p = 0; p < count; ++p) orderedKeys_ -= ordered_[first + p].size();
    ordered_.resize(first);
  }
  ordered_.shrink_to_fit();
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
    grouped.lines = batch.lines;
    grouped.ends = batch.ends;
    grouped.others = batch.others;
    if (!batch.inLineOrder) {
      grouped.keys = batch.keys;
      grouped.places = batch.places;
      grouped.starts = batch.starts;
      grouped.mostInShard = batch.mostInShard;
      continue;
    }
    hashes.resize(batch.keys.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = hash_(batch.keys[i]);
    groupByShard(batch.keys.data(), hashes.data(), batch.places.data(), hashes.size(), grouped);
  }
  return regrouped_.data();
}

}  // namespace netsift
