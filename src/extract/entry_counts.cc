/*
 * Counts how often each line of text occurs and hands the distinct lines back in order with their
 * counts. add() turns a line into a 64-bit key where it can, and the key's hash picks one of the
 * shards, each a table behind its own mutex; the remaining lines go to one shared map of strings.
 * forEachSorted() then sorts each shard, cuts the key space into ranges, gathers and sorts several
 * ranges at a time on worker threads, and merges the map in while emitting. It empties the counts
 * as it ends. The reading side takes no shard locks, so add() calls must be over before it starts.
 */
#include "extract/entry_counts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "extract/entry_key.h"
#include "extract/parallel.h"

namespace netsift {
namespace {

constexpr std::uint16_t kCountMax = 0xffff;
constexpr std::uint64_t kCarried = 1;  // the mark of a word with a carried count
// add() works on pieces of this many lines.
constexpr std::size_t kPieceLines = 8192;
// Words are fetched this many ahead of their lookup.
constexpr std::size_t kAhead = 8;

// The shard comes from the top bits of the hash, so equal keys meet in one shard and their counts
// never need adding up across shards.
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
  // Eight passes from bit 4 reach past bit 63, so the last one sees only the top four bits. One
  // read of the data fills all the histograms, since reordering the items does not change them.
  constexpr unsigned kPasses = 8;
  std::vector<std::size_t> counts(kPasses * 256);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned pass = 0; pass < kPasses; ++pass)
      ++counts[pass * 256 + ((data[i].key >> (4 + 8 * pass)) & 0xff)];
  }
  T* source = data;
  T* target = scratch;
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    std::size_t* c = counts.data() + pass * 256;
    const unsigned shift = 4 + 8 * pass;
    if (c[(source[0].key >> shift) & 0xff] == n) continue;
    std::size_t at = 0;
    // Turns counts into start offsets: counts 3, 0, 2 become 0, 3, 3. Items are then placed in
    // their old order within a digit, which keeps the work of the earlier passes.
    for (std::size_t d = 0; d < 256; ++d) at += std::exchange(c[d], at);
    for (std::size_t i = 0; i < n; ++i) target[c[(source[i].key >> shift) & 0xff]++] = source[i];
    std::swap(source, target);
  }
  // Skipped passes do not swap, so after an odd number of real passes the result lies in scratch
  // and has to be copied back.
  if (source != data) std::copy_n(source, n, data);
}

}  // namespace

EntryCounts::EntryCounts(Mode mode, std::size_t threads)
    : mode_(mode), threads_(threads), shards_(std::make_unique<Shard[]>(kShards)) {}

EntryCounts::~EntryCounts() = default;

// The caller holds the shard's mutex. A slot counts to 65535; the next occurrence moves 65536 into
// the carried map, sets the slot to 0 and marks the key, so the total stays slot plus carried.
// Occurrence 65537 then leaves 1 in the slot.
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

// Several threads may call this at once: the working arrays are local, and shared state is touched
// under a lock. The views in `others` point into `lines`, which must stay valid until the call
// returns.
void EntryCounts::add(std::string_view lines) {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint64_t> grouped(2 * std::min(kPieceLines, lines.size() + 1));
  std::vector<std::string_view> others;
  keys.reserve(grouped.size() / 2);
  hashes.reserve(grouped.size() / 2);
  std::size_t starts[kShards + 1];
  std::vector<std::size_t> busy;
  const char* p = lines.data();
  const char* const end = p + lines.size();
  while (p < end) {
    keys.clear();
    hashes.clear();
    for (; p < end && keys.size() < kPieceLines;) {
      const auto* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      // A last line without a newline still counts, while a newline at the very end starts no
      // further line.
      if (nl == nullptr) nl = end;
      const std::string_view text(p, static_cast<std::size_t>(nl - p));
      std::uint64_t key = 0;
      if (entryKey(mode_, text, &key)) {
        keys.push_back(key);
        hashes.push_back(hashKey(key));
      } else {
        others.push_back(text);
      }
      p = nl == end ? end : nl + 1;
    }
    // Group the words by shard: keys, then hashes, of shard s from starts[s].
    const std::size_t n = keys.size();
    std::fill_n(starts, kShards + 1, 0);
    // Counting one place higher makes the running sum below yield starts: shards with 2, 0 and 3
    // words give 0, 2, 2, 5.
    for (std::size_t i = 0; i < n; ++i) ++starts[shardIndex(hashes[i]) + 1];
    for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
    {
      // A copy is advanced while placing, because `starts` is needed unchanged to find each
      // shard's words afterwards.
      std::size_t next[kShards];
      std::copy_n(starts, kShards, next);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = next[shardIndex(hashes[i])]++;
        grouped[at] = keys[i];
        grouped[n + at] = hashes[i];
      }
    }
    // Shards another thread holds are left for last.
    busy.clear();
    for (std::size_t s = 0; s < kShards; ++s) {
      if (starts[s] == starts[s + 1]) continue;
      std::unique_lock<std::mutex> lock(shards_[s].mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        busy.push_back(s);
        continue;
      }
      countInShard(shards_[s], &grouped[starts[s]], &grouped[n + starts[s]],
                   starts[s + 1] - starts[s]);
    }
    for (const std::size_t s : busy) {
      // Waiting is fine here: no other shard's lock is held, so two threads cannot block each
      // other in a circle.
      const std::lock_guard<std::mutex> lock(shards_[s].mutex);
      countInShard(shards_[s], &grouped[starts[s]], &grouped[n + starts[s]],
                   starts[s + 1] - starts[s]);
    }
  }
  if (!others.empty()) {
    const std::lock_guard<std::mutex> lock(othersMutex_);
    for (const std::string_view text : others) {
      auto it = others_.find(text);
      // A string is built only for a text seen for the first time; repeats are looked up by view.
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

// An estimate: map entries are charged a flat overhead on top of what their contents take.
std::size_t EntryCounts::bytes() const {
  std::size_t n = 0;
  for (const auto& [text, count] : others_) n += text.capacity() + sizeof(text) + 48;
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    n += shard.table.bytes() + shard.sorted * (sizeof(std::uint64_t) + sizeof(std::uint16_t));
    n += shard.carried.size() * 32 + shard.carried.bucket_count() * sizeof(void*);
  }
  return n;
}

// Moves a shard from its hash table to two parallel sorted arrays. The first half of `scratch`
// takes the entries and the second half is the sort's work space. Marks stay on the keys, as they
// tell the reader to look in the carried map. The table is released only once both arrays are
// filled.
void EntryCounts::sortShard(Shard& shard, std::vector<Counted>& scratch) {
  KeyTable& table = shard.table;
  const std::size_t n = table.size();
  scratch.resize(2 * n);
  std::size_t at = 0;
  for (std::size_t i = 0; i < table.capacity(); ++i) {
    if (table.keyAt(i) != kNoEntryKey) scratch[at++] = {table.keyAt(i), table.countAt(i)};
  }
  sortByKey(scratch.data(), scratch.data() + n, n);
  shard.sortedKeys = allocateLarge<std::uint64_t>(n);
  shard.sortedCounts = allocateLarge<std::uint16_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    shard.sortedKeys[i] = scratch[i].key;
    shard.sortedCounts[i] = static_cast<std::uint16_t>(scratch[i].count);
  }
  table.release();
  shard.sorted = n;
}

// Returns ranges + 1 rows of one position per shard: range r of shard s runs from row r to row r +
// 1. Row 0 stays zero and the last row holds the shard sizes.
std::vector<std::size_t> EntryCounts::rangeBounds(std::size_t ranges) const {
  std::vector<std::size_t> bounds((ranges + 1) * kShards);
  for (std::size_t s = 0; s < kShards; ++s) bounds[ranges * kShards + s] = shards_[s].sorted;
  if (ranges == 1) return bounds;
  // Every shard gives a few samples a range; the splitters are taken from
  // the sorted samples at even steps.
  const std::size_t perShard = 4 * ranges / kShards + 1;
  std::vector<std::uint64_t> samples;
  samples.reserve(perShard * kShards);
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    for (std::size_t j = 0; j < perShard && shard.sorted != 0; ++j) {
      samples.push_back(shard.sortedKeys[partStart(shard.sorted, perShard, j)] & ~KeyTable::kMark);
    }
  }
  std::sort(samples.begin(), samples.end());
  for (std::size_t r = 1; r < ranges; ++r) {
    // With two or more ranges there are keys, so samples is not empty. Equal splitters merely give
    // an empty range, and a key equal to a splitter goes to the range that starts there.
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

// `emit` runs on the calling thread, one text at a time. For keyed texts the view points into a
// buffer that the next one overwrites, so `emit` must copy what it wants to keep.
void EntryCounts::forEachSorted(const std::function<void(std::string_view, std::uint64_t)>& emit) {
  std::size_t total = 0;
  for (std::size_t s = 0; s < kShards; ++s) total += shards_[s].table.size();
  const std::size_t threads = threads_ != 0 ? threads_ : threadsFor(total, kMinItemsPerThread);
  Workers workers(threads);
  const std::size_t lanes = workers.threads();
  std::vector<std::vector<Counted>> scratch(lanes);
  // Each shard sorted, on all threads; a part a shard, so the scratch of a
  // lane is that of one shard at a time.
  {
    std::mutex laneMutex;
    std::vector<std::size_t> freeLanes(lanes);
    for (std::size_t l = 0; l < lanes; ++l) freeLanes[l] = l;
    workers.run(kShards, [&](std::size_t s) {
      std::size_t lane = 0;
      {
        const std::lock_guard<std::mutex> lock(laneMutex);
        lane = freeLanes.back();
        freeLanes.pop_back();
      }
      try {
        sortShard(shards_[s], scratch[lane]);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(laneMutex);
        // The lane goes back even on failure, so that parts still to run find one free.
        freeLanes.push_back(lane);
        throw;
      }
      const std::lock_guard<std::mutex> lock(laneMutex);
      freeLanes.push_back(lane);
    });
  }
  // Swapping with an empty vector gives the memory back before the ranges are gathered; clear()
  // would keep it.
  for (std::vector<Counted>& v : scratch) std::vector<Counted>().swap(v);

  const std::size_t ranges = std::max<std::size_t>(1, total / kRangeSize);
  const std::vector<std::size_t> bounds = rangeBounds(ranges);
  std::vector<std::vector<Counted>> gathered(lanes);
  // Texts without a key, merged in by their place in the order.
  auto other = others_.begin();
  char text[kEntryTextRoom];
  // Only one range per lane is unpacked at a time, which bounds the memory. Ranges of a round are
  // emitted in lane order, so the keys come out ascending overall.
  for (std::size_t first = 0; first < ranges; first += lanes) {
    const std::size_t round = std::min(lanes, ranges - first);
    workers.run(round, [&](std::size_t lane) {
      const std::size_t r = first + lane;
      std::size_t n = 0;
      for (std::size_t s = 0; s < kShards; ++s) {
        n += bounds[(r + 1) * kShards + s] - bounds[r * kShards + s];
      }
      std::vector<Counted>& out = gathered[lane];
      out.resize(2 * n);
      std::size_t at = 0;
      for (std::size_t s = 0; s < kShards; ++s) {
        const Shard& shard = shards_[s];
        for (std::size_t i = bounds[r * kShards + s]; i < bounds[(r + 1) * kShards + s]; ++i) {
          const std::uint64_t key = shard.sortedKeys[i];
          std::uint64_t count = shard.sortedCounts[i];
          // A marked key has an entry in the carried map, so at() finds it. With 65536 carried and
          // 4 in the slot the count is 65540.
          if ((key & kCarried) != 0) count += shard.carried.at(key & ~KeyTable::kMark);
          out[at++] = {key & ~KeyTable::kMark, count};
        }
      }
      sortByKey(out.data(), out.data() + n, n);
      // Drops the half used as work space, which would otherwise be emitted too.
      out.resize(n);
    });
    for (std::size_t lane = 0; lane < round; ++lane) {
      for (const Counted& c : gathered[lane]) {
        const std::string_view t(text, entryText(mode_, c.key, text));
        // Texts without a key that sort before this one go first. This relies on ascending keys
        // giving ascending texts.
        for (; other != others_.end() && std::string_view(other->first) < t; ++other) {
          emit(other->first, other->second);
        }
        emit(t, c.count);
      }
    }
  }
  for (; other != others_.end(); ++other) emit(other->first, other->second);
  for (std::size_t s = 0; s < kShards; ++s) {
    Shard& shard = shards_[s];
    shard.sortedKeys.reset();
    shard.sortedCounts.reset();
    shard.sorted = 0;
    shard.carried.clear();
  }
  others_.clear();
}

}  // namespace netsift
