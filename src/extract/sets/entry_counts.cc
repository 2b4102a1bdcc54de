#include "extract/sets/entry_counts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/parallel.h"
#include "extract/sets/entry_key.h"

namespace netsift {
namespace {

constexpr std::uint16_t kCountMax = 0xffff;
constexpr std::uint64_t kCarried = 1;  // the mark of a word with a carried count
// add() works on pieces of this many lines.
constexpr std::size_t kPieceLines = 4096;
// Words are fetched this many ahead of their lookup.
constexpr std::size_t kAhead = 8;

std::size_t shardIndex(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - EntryCounts::kShardBits));
}

// Sorts data[0..n) by key (bits 4 to 63) with LSD passes of eight bits, using
// scratch[0..n); passes over a byte every key shares are skipped.
template <typename T>
void sortByKey(T* data, T* scratch, std::size_t n) {
  if (n <= 256) {
    std::sort(data, data + n, [](const T& a, const T& b) { return a.key < b.key; });
    return;
  }
  constexpr std::size_t kPasses = 8;
  std::vector<std::size_t> counts(kPasses * 256);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t pass = 0; pass < kPasses; ++pass)
      ++counts[pass * 256 + ((data[i].key >> (4 + 8 * pass)) & 0xff)];
  }
  T* source = data;
  T* target = scratch;
  for (std::size_t pass = 0; pass < kPasses; ++pass) {
    std::size_t* c = counts.data() + pass * 256;
    const std::size_t shift = 4 + 8 * pass;
    if (c[(source[0].key >> shift) & 0xff] == n) continue;
    std::size_t at = 0;
    for (std::size_t d = 0; d < 256; ++d) at += std::exchange(c[d], at);
    for (std::size_t i = 0; i < n; ++i) target[c[(source[i].key >> shift) & 0xff]++] = source[i];
    std::swap(source, target);
  }
  if (source != data) std::copy_n(source, n, data);
}

}  // namespace

EntryCounts::EntryCounts(Mode mode, std::size_t threads)
    : mode_(mode), threads_(threads), shards_(std::make_unique<Shard[]>(kShards)) {}

EntryCounts::~EntryCounts() = default;

void EntryCounts::countInShard(Shard& shard, const std::uint64_t* keys, const std::uint64_t* hashes,
                               std::size_t n) {
  KeyTable& table = shard.table;
  for (std::size_t i = 0; i < n && i < kAhead; ++i) table.prefetch(hashes[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) table.prefetch(hashes[i + kAhead]);
    bool added = false;
    const std::size_t slot = table.insert(keys[i], hashes[i], &added);
    std::uint16_t& count = table.countAt(slot);
    if (count == kCountMax) {
      shard.carried[keys[i]] += std::uint64_t{kCountMax} + 1;
      count = 0;
      table.keyAt(slot) |= kCarried;
    } else {
      ++count;
    }
  }
}

void EntryCounts::add(std::string_view lines) {
  // A piece's words, then the same grouped by shard: keys of shard s from
  // grouped[starts[s]], their hashes from grouped[n + starts[s]]. On the
  // stack, so that a call allocates nothing (kPieceLines * 32 bytes).
  std::uint64_t keys[kPieceLines];
  std::uint64_t hashes[kPieceLines];
  std::uint64_t grouped[2 * kPieceLines];
  std::uint32_t starts[kShards + 1];
  std::uint32_t next[kShards];
  std::uint16_t busy[kShards];
  std::vector<std::string_view> others;
  const char* p = lines.data();
  const char* const end = p + lines.size();
  while (p < end) {
    std::size_t n = 0;
    while (p < end && n < kPieceLines) {
      const auto* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) nl = end;
      const std::string_view text(p, static_cast<std::size_t>(nl - p));
      if (entryKey(mode_, text, &keys[n])) {
        hashes[n] = hashKey(keys[n]);
        ++n;
      } else {
        others.push_back(text);
      }
      p = nl == end ? end : nl + 1;
    }
    std::fill_n(starts, kShards + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++starts[shardIndex(hashes[i]) + 1];
    for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
    std::copy_n(starts, kShards, next);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = next[shardIndex(hashes[i])]++;
      grouped[at] = keys[i];
      grouped[n + at] = hashes[i];
    }
    // Shards another thread holds are left for last.
    std::size_t busyCount = 0;
    for (std::size_t s = 0; s < kShards; ++s) {
      if (starts[s] == starts[s + 1]) continue;
      std::unique_lock<std::mutex> lock(shards_[s].mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        busy[busyCount++] = static_cast<std::uint16_t>(s);
        continue;
      }
      countInShard(shards_[s], &grouped[starts[s]], &grouped[n + starts[s]],
                   starts[s + 1] - starts[s]);
    }
    for (std::size_t b = 0; b < busyCount; ++b) {
      const std::size_t s = busy[b];
      const std::lock_guard<std::mutex> lock(shards_[s].mutex);
      countInShard(shards_[s], &grouped[starts[s]], &grouped[n + starts[s]],
                   starts[s + 1] - starts[s]);
    }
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

std::size_t EntryCounts::size() const {
  std::size_t n = others_.size();
  for (std::size_t s = 0; s < kShards; ++s) n += shards_[s].table.size() + shards_[s].sorted;
  return n;
}

std::size_t EntryCounts::bytes() const {
  std::size_t n = 0;
  for (const auto& [text, count] : others_) n += text.capacity() + sizeof(std::string) + 48;
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    n += shard.table.bytes() + shard.sorted * (sizeof(std::uint64_t) + sizeof(std::uint16_t));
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

void EntryCounts::sortShard(Shard& shard, Lane& lane) {
  KeyTable& table = shard.table;
  const std::size_t n = table.size();
  reserveLarge(lane.items, &lane.itemRoom, 2 * n);
  Counted* const items = lane.items.get();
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
  table.release();
  shard.sorted = n;
}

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
                              Lane& lane) const {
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
  reserveLarge(lane.text, &lane.textRoom, n * (kMaxKeyedLength + 1) + kEntryTextRoom);
  char* const text = lane.text.get();
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    end += entryText(mode_, items[i].key, text + end);
    text[end++] = '\n';
    items[i].key = end;
  }
}

void EntryCounts::visitSorted(bool lines, const std::function<void(const Lane&)>& take) {
  std::size_t total = 0;
  for (std::size_t s = 0; s < kShards; ++s) total += shards_[s].table.size();
  const std::size_t threads = threads_ != 0 ? threads_ : threadsFor(total, kMinItemsPerThread);
  Workers workers(threads);
  const std::size_t laneCount = workers.threads();
  std::vector<Lane> lanes(laneCount);
  // Scratch of the largest shard for every lane, made once: making it again
  // for each part would fault its pages in again each time.
  std::size_t largest = 0;
  for (std::size_t s = 0; s < kShards; ++s) largest = std::max(largest, shards_[s].table.size());
  for (Lane& lane : lanes) reserveLarge(lane.items, &lane.itemRoom, 2 * largest);
  // Each shard sorted, on all threads; a part a shard, each part taking a
  // free lane for its scratch.
  {
    std::mutex laneMutex;
    std::vector<std::size_t> freeLanes(laneCount);
    for (std::size_t l = 0; l < laneCount; ++l) freeLanes[l] = l;
    workers.run(kShards, [&](std::size_t s) {
      std::size_t lane = 0;
      {
        const std::lock_guard<std::mutex> lock(laneMutex);
        lane = freeLanes.back();
        freeLanes.pop_back();
      }
      try {
        sortShard(shards_[s], lanes[lane]);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(laneMutex);
        freeLanes.push_back(lane);
        throw;
      }
      const std::lock_guard<std::mutex> lock(laneMutex);
      freeLanes.push_back(lane);
    });
  }
  for (Lane& lane : lanes) lane = Lane{};
  // Then a round of ranges at a time, one a lane, handed out in order.
  const std::size_t ranges = std::max<std::size_t>(1, total / kRangeSize);
  const std::vector<std::size_t> bounds = rangeBounds(ranges);
  largest = 0;
  for (std::size_t r = 0; r < ranges; ++r) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < kShards; ++s)
      n += bounds[(r + 1) * kShards + s] - bounds[r * kShards + s];
    largest = std::max(largest, n);
  }
  for (Lane& lane : lanes) {
    reserveLarge(lane.items, &lane.itemRoom, 2 * largest);
    if (lines)
      reserveLarge(lane.text, &lane.textRoom, largest * (kMaxKeyedLength + 1) + kEntryTextRoom);
  }
  for (std::size_t first = 0; first < ranges; first += laneCount) {
    const std::size_t round = std::min(laneCount, ranges - first);
    workers.run(round, [&](std::size_t l) { gatherRange(bounds, first + l, lines, lanes[l]); });
    for (std::size_t l = 0; l < round; ++l) take(lanes[l]);
  }
  lanes.clear();
  for (std::size_t s = 0; s < kShards; ++s) {
    Shard& shard = shards_[s];
    shard.sortedKeys.reset();
    shard.sortedCounts.reset();
    shard.sorted = 0;
    shard.carried.clear();
  }
}

void EntryCounts::forEachSorted(const std::function<void(std::string_view, std::uint64_t)>& emit) {
  // Texts without a key are merged in by their place in the order.
  auto other = others_.begin();
  char text[kEntryTextRoom];
  visitSorted(false, [&](const Lane& lane) {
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
  visitSorted(true, [&](const Lane& lane) {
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
