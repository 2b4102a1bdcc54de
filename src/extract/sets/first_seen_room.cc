// FirstSeen's room for a round kept by the tables: the flags and runs, and
// the arrays of the tables that must grow, all made before anything
// changes.
#include <limits>
#include <new>

#include "extract/sets/first_seen.h"

namespace netsift {

void FirstSeen::makeFlagRoom(const Batch* batches, std::size_t count,
                             std::vector<std::string_view>& runs) {
  if (added_.size() < count) added_.resize(count);
  std::size_t mostRuns = 0;
  for (std::size_t b = 0; b < count; ++b) {
    added_[b].assign(batches[b].ends.size(), 0);
    // Runs of kept lines between dropped ones: at most one for every two
    // lines, and one more.
    mostRuns += batches[b].ends.size() / 2 + 1;
  }
  runs.reserve(runs.size() + mostRuns);
}

void FirstSeen::makeRoom(const Batch* batches, std::size_t count,
                         std::vector<std::string_view>& runs) {
  makeFlagRoom(batches, count, runs);
  if (retired_.empty()) retired_.resize(workers_.parts());
  std::size_t keyed = 0;
  for (std::size_t b = 0; b < count; ++b) keyed += batches[b].keys.size();
  // No table grows where each has room for the most keys of one shard in
  // every batch.
  std::size_t most = 0;
  for (std::size_t b = 0; b < count; ++b) most += batches[b].mostInShard;
  growing_.clear();
  if (most <= spareRoom_) {
    spareRoom_ -= most;
    return;
  }
  // The keys of each shard; a round of few keys (a line typed into a pipe)
  // visits only the shards it has keys in.
  for (const std::uint32_t s : touched_) shardKeys_[s] = 0;
  touched_.clear();
  for (std::size_t b = 0; b < count; ++b) {
    const Batch& batch = batches[b];
    if (keyed < kShards) {
      for (const std::uint64_t key : batch.keys) {
        const std::size_t s = shardIndexOf(hash_(key));
        if (shardKeys_[s]++ == 0) touched_.push_back(static_cast<std::uint32_t>(s));
      }
      continue;
    }
    for (std::size_t s = 0; s < kShards; ++s) {
      const std::size_t n = batch.starts[s + 1] - batch.starts[s];
      if (n != 0 && shardKeys_[s] == 0) touched_.push_back(static_cast<std::uint32_t>(s));
      shardKeys_[s] += n;
    }
  }
  try {
    makeGrowths(keyed, true);
  } catch (const std::bad_alloc&) {
    // Short of memory for the quick growths: the tables grow by
    // KeyTable::kGrowth alone, as they would once large.
    makeGrowths(keyed, false);
  }
}

void FirstSeen::makeGrowths(std::size_t keyed, bool quick) {
  // The arrays of the tables that must grow are made here, on this thread
  // alone (the heap has one lock: tables growing on several threads at once
  // would wait for each other there); the keys move into them on the
  // threads that keep the shards. Where one cannot be made, those made go
  // again and no table has changed.
  //
  // While the tables together are small, a table grows by more than
  // KeyTable::kGrowth (kQuickGrowths), which moves each key fewer times on
  // the way; beyond that, memory counts more than the moves.
  std::size_t tableBytes = 0;
  bool counted = false;
  try {
    for (const std::uint32_t s : touched_) {
      const KeyTable& table = shards_[s];
      const std::size_t more = shardKeys_[s];
      if (table.bucketsFor(more) == table.buckets()) continue;
      if (!counted) {
        for (const KeyTable& t : shards_) tableBytes += t.bytes();
        counted = true;
      }
      constexpr std::size_t kBucketBytes = KeyTable::kBucketSlots * sizeof(std::uint64_t);
      double step = KeyTable::kGrowth;
      for (const QuickGrowth& q : kQuickGrowths) {
        if (!quick) break;
        const std::size_t added =
            (table.bucketsFor(more, q.growth) - table.buckets()) * kBucketBytes;
        if (tableBytes + added > q.totalBytes) continue;
        step = q.growth;
        break;
      }
      growths_[s] = table.growthFor(more, step);
      tableBytes += (growths_[s].buckets - table.buckets()) * kBucketBytes;
      growing_.push_back(s);
    }
    // Once rounds are not few keys, every table gets its first buckets:
    // while one has none, no table has room to spare, and each round would
    // count its keys shard by shard (a pool of a thousand addresses leaves
    // a third of the tables empty for good).
    if (keyed >= kMinSpareCount && !allStarted_) {
      for (std::size_t s = 0; s < kShards; ++s) {
        if (shards_[s].buckets() != 0 || growths_[s].buckets != 0) continue;
        growths_[s] = shards_[s].growthFor(1);
        growing_.push_back(static_cast<std::uint32_t>(s));
      }
      allStarted_ = true;
    }
  } catch (...) {
    dropGrowths();
    throw;
  }
  // Each table's room once the round's keys are in; not counted after a
  // round of few keys, which visits only the shards it has keys in.
  spareRoom_ = keyed < kMinSpareCount ? 0 : std::numeric_limits<std::size_t>::max();
  for (std::size_t s = 0; s < kShards && spareRoom_ != 0; ++s) {
    const KeyTable& table = shards_[s];
    const std::size_t buckets = growths_[s].buckets != 0 ? growths_[s].buckets : table.buckets();
    spareRoom_ = std::min(spareRoom_, table.roomIn(buckets) - shardKeys_[s]);
  }
}

void FirstSeen::dropGrowths() {
  for (const std::uint32_t s : growing_) growths_[s] = KeyTable::Growth{};
  growing_.clear();
}

}  // namespace netsift
