// EntryCounts' rounds (entry_counts.h): the words of a round found their
// ranges, busy ranges split, the words scattered to their ranges, the
// ranges' words sorted and merged into their counts, large ranges split.
#include <algorithm>
#include <limits>
#include <utility>

#include "base/parallel.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/radix_sort.h"

namespace netsift {
namespace {

// The table of top bits that narrows a range's search.
constexpr unsigned kTopBits = 16;
constexpr unsigned kTopShift = 64 - kTopBits;
constexpr std::size_t kTops = std::size_t{1} << kTopBits;
// The parts a phase over `items` words is cut into: none for fewer than
// kMinItemsPerThread words (parallel.h), so that short input starts no
// thread.
std::size_t partsFor(std::size_t items, std::size_t most) {
  return std::clamp<std::size_t>(items / kMinItemsPerThread, 1, std::max<std::size_t>(most, 1));
}
// Samples taken for each range a busy range is split into.
constexpr std::size_t kSamplesPerRange = 8;
// A range is busy when a round brings it this many times the keys ranges
// are cut for.
constexpr std::size_t kBusyFactor = 4;
using entry_counts_internal::kCountBits;

}  // namespace

struct EntryCounts::Settle {
  std::vector<Lot>& lots;
  std::size_t parts = 1;
  std::vector<std::size_t> partLots;  // part p's lots: [partLots[p], partLots[p + 1])
  // Part p's words and large counts for range r, at [p * ranges + r]; made
  // into where the part writes them by scatterLots().
  std::vector<std::size_t> words;
  std::vector<std::size_t> large;
};

void EntryCounts::indexRanges() {
  const std::size_t ranges = ranges_.size();
  lows_.resize(ranges);
  for (std::size_t r = 0; r < ranges; ++r) lows_[r] = ranges_[r].low;
  // The words between the second range's low and the last's share the
  // bits those two share (on a sweep, most of their first bytes): the
  // table takes the kTopBits bits after them, at most 48 in.
  indexShift_ = 0;
  if (ranges > 2)
    indexShift_ = std::min<unsigned>(
        static_cast<unsigned>(__builtin_clzll(lows_[1] ^ lows_.back())), 64 - kTopBits);
  const std::uint64_t shared =
      indexShift_ == 0 ? 0 : lows_[1] >> (64 - indexShift_) << (64 - indexShift_);
  topIndex_.resize(kTops + 1);
  std::size_t r = 0;
  for (std::size_t top = 0; top < kTops; ++top) {
    const std::uint64_t low = shared | std::uint64_t{top} << (kTopShift - indexShift_);
    while (r + 1 < ranges && lows_[r + 1] <= low) ++r;
    topIndex_[top] = static_cast<std::uint32_t>(r);
  }
  topIndex_[kTops] = static_cast<std::uint32_t>(ranges - 1);
}

std::uint32_t EntryCounts::rangeOf(std::uint64_t word) const {
  // The last range whose low is at most the word (a word's count bits
  // never reach the next low: lows are keys, their count bits clear).
  // Below the second range's low and from the last's on, the ends; in
  // between, among the ranges the table leaves, without a branch to
  // mispredict.
  const std::size_t last = lows_.size() - 1;
  if (last == 0 || word < lows_[1]) return 0;
  if (word >= lows_[last]) return static_cast<std::uint32_t>(last);
  const auto top = static_cast<std::size_t>((word << indexShift_) >> kTopShift);
  const std::uint32_t first = topIndex_[top];
  const std::uint64_t* base = lows_.data() + first;
  std::size_t n = topIndex_[top + 1] - first + 1;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] <= word ? base + half : base;
    n -= half;
  }
  return static_cast<std::uint32_t>(base - lows_.data());
}

void EntryCounts::routeLots(Settle& settle) {
  const std::size_t ranges = ranges_.size();
  settle.words.assign(settle.parts * ranges, 0);
  settle.large.assign(settle.parts * ranges, 0);
  workers_->run(settle.parts, [&](std::size_t p) {
    std::size_t* const words = settle.words.data() + p * ranges;
    std::size_t* const large = settle.large.data() + p * ranges;
    for (std::size_t l = settle.partLots[p]; l < settle.partLots[p + 1]; ++l) {
      const Lot& lot = settle.lots[l];
      for (const std::uint64_t word : lot.words) ++words[rangeOf(word)];
      for (const Counted& counted : lot.large) ++large[rangeOf(counted.key)];
    }
  });
}

namespace {

// Moves the items of `items` at or past `splitters[k]` (and below the next)
// to out[k + 1], the rest to out[0]; getKey(item) is the item's key.
template <typename Items, typename GetKey>
void partitionBy(Items& items, const std::vector<std::uint64_t>& splitters,
                 std::vector<Items*>& out, const GetKey& getKey) {
  for (const auto& item : items) {
    const auto k = static_cast<std::size_t>(
        std::upper_bound(splitters.begin(), splitters.end(), getKey(item)) - splitters.begin());
    out[k]->push_back(item);
  }
  items = {};
}

}  // namespace

void EntryCounts::cutAt(Range& range, const std::vector<std::uint64_t>& splitters,
                        std::vector<Range>& out) {
  std::vector<Range> parts;
  parts.reserve(splitters.size() + 1);
  parts.emplace_back(&heap_, range.low);
  for (const std::uint64_t splitter : splitters) parts.emplace_back(&heap_, splitter);
  // The sorted counts are cut where the splitters fall (a word is below
  // a splitter exactly when its key is: a splitter's count bits are 0).
  const std::uint64_t* const sorted = range.sorted.get();
  std::size_t from = 0;
  std::size_t heavyFrom = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const bool lastPart = k == splitters.size();
    const std::size_t to =
        lastPart ? range.sortedSize
                 : static_cast<std::size_t>(
                       std::lower_bound(sorted + from, sorted + range.sortedSize, splitters[k]) -
                       sorted);
    std::size_t heavyTo = heavyFrom;
    while (heavyTo < range.heavy.size() && (lastPart || range.heavy[heavyTo].key < splitters[k]))
      ++heavyTo;
    Range& part = parts[k];
    part.sortedSize = to - from;
    part.sorted = allocateWords(to - from);
    std::copy(sorted + from, sorted + to, part.sorted.get());
    part.heavy.assign(range.heavy.begin() + static_cast<std::ptrdiff_t>(heavyFrom),
                      range.heavy.begin() + static_cast<std::ptrdiff_t>(heavyTo));
    from = to;
    heavyFrom = heavyTo;
  }
  std::vector<ArrayHeapVector<std::uint64_t>*> words;
  std::vector<std::vector<Counted>*> large;
  for (Range& part : parts) {
    words.push_back(&part.words);
    large.push_back(&part.large);
  }
  partitionBy(range.words, splitters, words, [](std::uint64_t w) { return w & ~kCountBits; });
  partitionBy(range.large, splitters, large, [](const Counted& c) { return c.key; });
  for (Range& part : parts) out.push_back(std::move(part));
}

bool EntryCounts::splitBusyRanges(Settle& settle) {
  const std::size_t ranges = ranges_.size();
  const std::size_t busyAt = kBusyFactor * tuning_.rangeKeys;
  // A range's incoming words, and each busy range's sampling stride.
  std::vector<std::size_t> incoming(ranges, 0);
  for (std::size_t p = 0; p < settle.parts; ++p)
    for (std::size_t r = 0; r < ranges; ++r)
      incoming[r] += settle.words[p * ranges + r] + settle.large[p * ranges + r];
  std::vector<std::size_t> stride(ranges, 0);
  bool any = false;
  for (std::size_t r = 0; r < ranges; ++r) {
    const Range& range = ranges_[r];
    const std::size_t total = incoming[r] + range.words.size() + range.large.size();
    if (total <= busyAt) continue;
    const std::size_t pieces = (total + range.sortedSize) / tuning_.rangeKeys + 1;
    stride[r] = std::max<std::size_t>(1, (total + range.sortedSize) / (pieces * kSamplesPerRange));
    any = true;
  }
  if (!any) return false;
  // Samples of every busy range: its incoming words, its own words and its
  // sorted keys, each taken every stride-th, so that the splitters cut by
  // count whatever the keys share.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> taken(settle.parts);
  workers_->run(settle.parts, [&](std::size_t p) {
    for (std::size_t l = settle.partLots[p]; l < settle.partLots[p + 1]; ++l) {
      const Lot& lot = settle.lots[l];
      for (std::size_t i = 0; i < lot.words.size(); ++i) {
        const std::uint32_t r = rangeOf(lot.words[i]);
        if (stride[r] != 0 && (i + l) % stride[r] == 0)
          taken[p].emplace_back(r, lot.words[i] & ~kCountBits);
      }
    }
  });
  std::vector<std::vector<std::uint64_t>> samples(ranges);
  for (const auto& part : taken)
    for (const auto& [r, key] : part) samples[r].push_back(key);
  std::vector<Range> split;
  split.reserve(ranges);
  for (std::size_t r = 0; r < ranges; ++r) {
    Range& range = ranges_[r];
    if (stride[r] == 0) {
      split.push_back(std::move(range));
      continue;
    }
    std::vector<std::uint64_t>& sample = samples[r];
    for (std::size_t i = 0; i < range.words.size(); i += stride[r])
      sample.push_back(range.words[i] & ~kCountBits);
    for (std::size_t i = 0; i < range.sortedSize; i += stride[r])
      sample.push_back(range.sorted[i] & ~kCountBits);
    std::sort(sample.begin(), sample.end());
    std::vector<std::uint64_t> splitters;
    for (std::size_t at = kSamplesPerRange; at < sample.size(); at += kSamplesPerRange) {
      const std::uint64_t s = sample[at];
      if (s > range.low && (splitters.empty() || s > splitters.back())) splitters.push_back(s);
    }
    if (splitters.empty()) {
      split.push_back(std::move(range));  // one key: nothing to cut
      continue;
    }
    cutAt(range, splitters, split);
  }
  ranges_ = std::move(split);
  indexRanges();
  return true;
}

void EntryCounts::scatterLots(Settle& settle) {
  const std::size_t ranges = ranges_.size();
  // Where each part writes into each range, and each range's room, made
  // on the threads (a thread's allocations mostly take its own arena).
  std::vector<std::size_t> sizes(2 * ranges);
  for (std::size_t r = 0; r < ranges; ++r) {
    std::size_t words = ranges_[r].words.size();
    std::size_t large = ranges_[r].large.size();
    for (std::size_t p = 0; p < settle.parts; ++p) {
      words += std::exchange(settle.words[p * ranges + r], words);
      large += std::exchange(settle.large[p * ranges + r], large);
    }
    sizes[2 * r] = words;
    sizes[2 * r + 1] = large;
  }
  workers_->run(settle.parts, [&](std::size_t p) {
    for (std::size_t r = partStart(ranges, settle.parts, p);
         r < partStart(ranges, settle.parts, p + 1); ++r) {
      ranges_[r].words.resize(sizes[2 * r]);
      ranges_[r].large.resize(sizes[2 * r + 1]);
    }
  });
  workers_->run(settle.parts, [&](std::size_t p) {
    std::size_t* const words = settle.words.data() + p * ranges;
    std::size_t* const large = settle.large.data() + p * ranges;
    Range* const target = ranges_.data();
    for (std::size_t l = settle.partLots[p]; l < settle.partLots[p + 1]; ++l) {
      const Lot& lot = settle.lots[l];
      for (const std::uint64_t word : lot.words) {
        const std::uint32_t r = rangeOf(word);
        target[r].words[words[r]++] = word;
      }
      for (const Counted& counted : lot.large) {
        const std::uint32_t r = rangeOf(counted.key);
        target[r].large[large[r]++] = counted;
      }
    }
  });
}

void EntryCounts::mergeRanges(bool last) {
  std::vector<std::uint32_t> due;
  due.reserve(ranges_.size());
  std::size_t dueWords = 0;
  for (std::size_t r = 0; r < ranges_.size(); ++r) {
    const Range& range = ranges_[r];
    const std::size_t n = range.words.size() + range.large.size();
    if (n == 0) continue;
    if (last || n >= std::max(range.sortedSize, tuning_.rangeKeys / 2)) {
      due.push_back(static_cast<std::uint32_t>(r));
      dueWords += n;
    }
  }
  std::vector<std::vector<Range>> pieces(due.size());
  auto merge = [&](std::size_t d) { mergeRange(ranges_[due[d]], tuning_.rangeKeys, pieces[d]); };
  if (due.size() < 2 || partsFor(dueWords, workers_->parts()) == 1) {
    for (std::size_t d = 0; d < due.size(); ++d) merge(d);
  } else {
    workers_->run(due.size(), merge);
  }
  // Ranges cut into pieces give their place to them.
  std::size_t more = 0;
  for (const std::vector<Range>& cut : pieces) more += cut.empty() ? 0 : cut.size() - 1;
  if (more == 0) return;
  std::vector<Range> ranges;
  ranges.reserve(ranges_.size() + more);
  std::size_t d = 0;
  for (std::size_t r = 0; r < ranges_.size(); ++r) {
    if (d < due.size() && due[d] == r && !pieces[d].empty()) {
      for (Range& piece : pieces[d]) ranges.push_back(std::move(piece));
    } else {
      ranges.push_back(std::move(ranges_[r]));
    }
    if (d < due.size() && due[d] == r) ++d;
  }
  ranges_ = std::move(ranges);
  indexRanges();
}

void EntryCounts::settle(std::vector<Lot>& lots, bool last) {
  if (!workers_) {
    workers_ = std::make_unique<Workers>(
        threads_ != 0 ? threads_ : threadsFor(std::numeric_limits<std::size_t>::max(), 1));
  }
  std::size_t total = 0;
  for (const Lot& lot : lots) total += lot.words.size() + lot.large.size();
  Settle settle{lots, 1, {}, {}, {}};
  settle.parts = partsFor(total, std::min(lots.size(), workers_->parts()));
  settle.partLots.resize(settle.parts + 1);
  for (std::size_t p = 0; p <= settle.parts; ++p)
    settle.partLots[p] = partStart(lots.size(), settle.parts, p);
  if (total != 0) {
    routeLots(settle);
    if (splitBusyRanges(settle)) routeLots(settle);
    scatterLots(settle);
  }
  mergeRanges(last);
}

}  // namespace netsift
