// EntryCounts' merges (entry_counts.h): a range's words sorted and merged
// into its sorted counts, one range a thread, and a range grown large cut
// into pieces there.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "extract/sets/entry_counts.h"
#include "extract/sets/radix_sort.h"

namespace netsift {
namespace {

constexpr std::uint64_t kCountBits = KeyTable::kMark;
constexpr std::uint64_t kInlineCounts = kCountBits + 1;
// The key of a source that has none left: above every key.
constexpr std::uint64_t kPast = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void EntryCounts::FreeWords::operator()(std::uint64_t* words) const noexcept { std::free(words); }

EntryCounts::Words EntryCounts::allocateWords(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t)) throw std::bad_alloc();
  // From the heap, not mapped on its own: the arrays of merges come and go
  // by the thousand, and the heap hands the same pages out again.
  auto* words = static_cast<std::uint64_t*>(std::malloc(std::max<std::size_t>(n, 1) * 8));
  if (words == nullptr) throw std::bad_alloc();
  return Words(words);
}

void EntryCounts::cutWords(Words& words, std::size_t n) {
  // Shrinking in place: the pointer stays valid where realloc() fails.
  if (void* cut = std::realloc(words.get(), std::max<std::size_t>(n, 1) * 8)) {
    (void)words.release();
    words.reset(static_cast<std::uint64_t*>(cut));
  }
}

namespace {

// Sums the runs of equal keys of sorted words[0..n) in place: each key once
// after, with its count in its low bits, or 0 there and the count in
// `heavy` where it reaches 16. Returns the words kept.
std::size_t sumRuns(std::uint64_t* words, std::size_t n,
                    std::vector<std::pair<std::size_t, std::uint64_t>>& heavy) {
  std::size_t at = 0;
  for (std::size_t j = 0; j < n;) {
    const std::uint64_t key = words[j] & ~kCountBits;
    std::uint64_t count = words[j] & kCountBits;
    for (++j; j < n && (words[j] & ~kCountBits) == key; ++j) count += words[j] & kCountBits;
    if (count < kInlineCounts) {
      words[at++] = key | count;
    } else {
      heavy.emplace_back(at, count);
      words[at++] = key;
    }
  }
  return at;
}

}  // namespace

void EntryCounts::mergeRange(Range& range, std::size_t rangeKeys, std::vector<Range>& pieces) {
  UninitializedVector<std::uint64_t>& words = range.words;
  std::vector<Counted>& large = range.large;
  std::size_t n = words.size();
  {
    const std::unique_ptr<std::uint64_t[]> scratch(new std::uint64_t[std::max<std::size_t>(n, 1)]);
    sortByKey(words.data(), scratch.get(), n);
  }
  // The words' repeats summed first: then two lists of distinct keys meet.
  std::vector<std::pair<std::size_t, std::uint64_t>> wordHeavy;
  n = sumRuns(words.data(), n, wordHeavy);
  std::sort(large.begin(), large.end(),
            [](const Counted& a, const Counted& b) { return a.key < b.key; });
  const std::size_t m = range.sortedSize;
  Words merged = allocateWords(m + n + large.size() + 1);
  std::vector<Counted> heavy;
  heavy.reserve(range.heavy.size() + wordHeavy.size() + large.size());
  const std::uint64_t* const sorted = range.sorted.get();
  const std::uint64_t* const added = words.data();
  std::size_t i = 0;  // sorted, its heavy counts at h
  std::size_t h = 0;
  std::size_t j = 0;  // words, theirs at wh
  std::size_t wh = 0;
  std::size_t k = 0;  // large
  std::size_t at = 0;
  auto countOfSorted = [&](std::uint64_t word) {
    const std::uint64_t c = word & kCountBits;
    return c != 0 ? c : range.heavy[h++].count;
  };
  auto countOfWord = [&](std::uint64_t word) {
    const std::uint64_t c = word & kCountBits;
    return c != 0 ? c : wordHeavy[wh++].second;
  };
  auto put = [&](std::uint64_t key, std::uint64_t count) {
    while (k < large.size() && large[k].key < key) {
      // Large counts of keys in neither list (16 or more each).
      const std::uint64_t only = large[k].key;
      std::uint64_t c = 0;
      for (; k < large.size() && large[k].key == only; ++k) c += large[k].count;
      merged[at++] = only;
      heavy.push_back({only, c});
    }
    for (; k < large.size() && large[k].key == key; ++k) count += large[k].count;
    if (count < kInlineCounts) {
      merged[at++] = key | count;
    } else {
      merged[at++] = key;
      heavy.push_back({key, count});
    }
  };
  while (i < m && j < n) {
    const std::uint64_t a = sorted[i];
    const std::uint64_t b = added[j];
    const std::uint64_t ka = a & ~kCountBits;
    const std::uint64_t kb = b & ~kCountBits;
    if (ka < kb) {
      ++i;
      put(ka, countOfSorted(a));
    } else if (kb < ka) {
      ++j;
      put(kb, countOfWord(b));
    } else {
      ++i;
      ++j;
      const std::uint64_t c = countOfSorted(a);
      put(ka, c + countOfWord(b));
    }
  }
  for (; i < m; ++i) put(sorted[i] & ~kCountBits, countOfSorted(sorted[i]));
  for (; j < n; ++j) put(added[j] & ~kCountBits, countOfWord(added[j]));
  put(kPast, 0);  // the large counts left; kPast itself is taken back
  --at;
  range.words = {};
  range.large = {};
  range.sorted.reset();
  range.sortedSize = 0;
  range.heavy = {};
  cutRange(range, std::move(merged), at, std::move(heavy), rangeKeys, pieces);
}

void EntryCounts::cutRange(Range& range, Words merged, std::size_t size, std::vector<Counted> heavy,
                           std::size_t rangeKeys, std::vector<Range>& pieces) {
  if (size <= 2 * rangeKeys) {
    cutWords(merged, size);
    range.sorted = std::move(merged);
    range.sortedSize = size;
    heavy.shrink_to_fit();
    range.heavy = std::move(heavy);
    return;
  }
  // Pieces of about rangeKeys keys, each the start of a range.
  const std::size_t count = size / rangeKeys;
  pieces.resize(count);
  std::size_t h = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t from = size * p / count;
    const std::size_t to = size * (p + 1) / count;
    Range& piece = pieces[p];
    piece.low = p == 0 ? range.low : merged[from] & ~kCountBits;
    piece.sorted = allocateWords(to - from);
    std::copy(merged.get() + from, merged.get() + to, piece.sorted.get());
    piece.sortedSize = to - from;
    const std::uint64_t past = to == size ? kPast : merged[to] & ~kCountBits;
    const std::size_t first = h;
    while (h < heavy.size() && heavy[h].key < past) ++h;
    piece.heavy.assign(heavy.begin() + static_cast<std::ptrdiff_t>(first),
                       heavy.begin() + static_cast<std::ptrdiff_t>(h));
  }
}

}  // namespace netsift
