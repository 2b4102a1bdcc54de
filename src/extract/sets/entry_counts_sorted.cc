// EntryCounts' sorted end (entry_counts.h): the sorted shards cut into
// ranges, each gathered and sorted on a thread of its own, and handed out
// in order, as counts or as printed lines.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/parallel.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/radix_sort.h"

namespace netsift {

using entry_counts_internal::kCarried;

namespace {

// The bytes of repeated lines a range's thread writes, beyond each line
// once; the rest are written as the range is handed out.
constexpr std::size_t kRepeatRoom = std::size_t{1} << 20;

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
  std::size_t laneCount = workers.threads();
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
  // A lane's scratch for the largest range, for each thread; where memory
  // is short for that many (under an address-space limit), one lane on the
  // calling thread, so that a run that fits with one lane never fails for
  // the room the others would have taken.
  std::vector<Lane> lanes;
  auto makeLanes = [&] {
    lanes.resize(laneCount);
    for (Lane& lane : lanes) {
      reserveLarge(lane.items, &lane.itemRoom, 2 * largest);
      if (lines)
        reserveLarge(
            lane.text, &lane.textRoom,
            largest * (kMaxKeyedLength + 1) + kEntryTextRoom + (repeats ? kRepeatRoom : 0));
    }
  };
  try {
    makeLanes();
  } catch (const std::bad_alloc&) {
    if (laneCount == 1) throw;
    lanes.clear();
    laneCount = 1;
    makeLanes();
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
