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
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/radix_sort.h"

namespace netsift {
namespace {

using entry_counts_internal::countOf;
using entry_counts_internal::kCountBits;
using entry_counts_internal::keyOf;
using entry_counts_internal::kInlineCounts;
// Above every key: past the last of a list.
constexpr std::uint64_t kPast = std::numeric_limits<std::uint64_t>::max();

}  // namespace

EntryCounts::Words EntryCounts::allocateWords(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t)) throw std::bad_alloc();
  // From the counts' own heap: the arrays of merges come and go by the
  // thousand on every thread, and the heap hands the same room out again
  // without growing a shared arena a little at a time (array_heap.h).
  return {static_cast<std::uint64_t*>(heap_.allocate(n * sizeof(std::uint64_t))),
          FreeFromHeap<std::uint64_t>(&heap_)};
}

EntryCounts::Chars EntryCounts::allocateChars(std::size_t n) {
  return {static_cast<char*>(heap_.allocate(n)), FreeFromHeap<char>(&heap_)};
}

void EntryCounts::cutWords(Words& words, std::size_t n) {
  heap_.shrink(words.get(), n * sizeof(std::uint64_t));
}

namespace {

// Sums the runs of equal keys of sorted words[0..n) in place: each key once
// after, with its count in its low bits, or 0 there and the count in
// `heavy` where it reaches 16. Returns the words kept.
template <typename Counted>
std::size_t sumRuns(std::uint64_t* words, std::size_t n, std::vector<Counted>& heavy) {
  std::size_t at = 0;
  for (std::size_t j = 0; j < n;) {
    const std::uint64_t key = words[j] & ~kCountBits;
    std::uint64_t count = words[j] & kCountBits;
    for (++j; j < n && (words[j] & ~kCountBits) == key; ++j) count += words[j] & kCountBits;
    if (count < kInlineCounts) {
      words[at++] = key | count;
    } else {
      heavy.push_back({key, count});
      words[at++] = key;
    }
  }
  return at;
}

// Two lists of distinct keys in order, each word's count in its low bits
// or (0 there) the next of its list's heavy counts.
template <typename Counted>
struct CountedWords {
  const std::uint64_t* words;
  std::size_t size;
  const Counted* heavy;
};

// Merges a and b into `out` (room for both) and `heavy`, a key in both
// summed; returns the words written. Most words carry small counts that
// sum small, and take no branch that depends on their keys.
template <typename Counted>
std::size_t mergeWords(const CountedWords<Counted>& a, const CountedWords<Counted>& b,
                       std::uint64_t* out, std::vector<Counted>& heavy) {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t hi = 0;
  std::size_t hj = 0;
  std::size_t at = 0;
  auto put = [&](std::uint64_t key, std::uint64_t count) {
    if (count < kInlineCounts) {
      out[at++] = key | count;
    } else {
      heavy.push_back({key, count});
      out[at++] = key;
    }
  };
  while (i < a.size && j < b.size) {
    const std::uint64_t x = a.words[i];
    const std::uint64_t y = b.words[j];
    const std::uint64_t kx = x & ~kCountBits;
    const std::uint64_t ky = y & ~kCountBits;
    const bool tx = kx <= ky;
    const bool ty = ky <= kx;
    const std::uint64_t cx = tx ? x & kCountBits : 1;
    const std::uint64_t cy = ty ? y & kCountBits : 1;
    const std::uint64_t key = tx ? kx : ky;
    const std::uint64_t count = (tx ? cx : 0) + (ty ? cy : 0);
    if (cx == 0 || cy == 0 || count >= kInlineCounts) [[unlikely]] {
      std::uint64_t full = 0;
      if (tx) full += countOf(x, a.heavy, hi);
      if (ty) full += countOf(y, b.heavy, hj);
      put(key, full);
    } else {
      out[at++] = key | count;
    }
    i += tx ? 1 : 0;
    j += ty ? 1 : 0;
  }
  for (; i < a.size; ++i) put(keyOf(a.words[i]), countOf(a.words[i], a.heavy, hi));
  for (; j < b.size; ++j) put(keyOf(b.words[j]), countOf(b.words[j], b.heavy, hj));
  return at;
}

// A step of a merge of lists without heavy counts: takes the lower key
// of *a and *b, or both summed where they are equal, into *out. A sum of
// 16 or more is only noted, in `sums`' bit 4 (two counts of at most 15
// make at most 30): the caller merges again the slow way where one was.
// Taking the cursors by reference, inlined into the caller's loop, keeps
// them in registers; a call in the loop (to keep a heavy count) would not.
inline void lightStep(const std::uint64_t*& a, const std::uint64_t*& b, std::uint64_t*& out,
                      std::uint64_t& sums) {
  const std::uint64_t x = *a;
  const std::uint64_t y = *b;
  const std::uint64_t kx = x & ~kCountBits;
  const std::uint64_t ky = y & ~kCountBits;
  const bool tx = kx <= ky;
  const bool ty = ky <= kx;
  const std::uint64_t count = (tx ? x & kCountBits : 0) + (ty ? y & kCountBits : 0);
  sums |= count;
  *out++ = (tx ? kx : ky) | (count & kCountBits);
  a += tx ? 1 : 0;
  b += ty ? 1 : 0;
}

// The rest of one merge of lightStep()s: returns the end of its words.
std::uint64_t* finishLight(const std::uint64_t* a, const std::uint64_t* aEnd,
                           const std::uint64_t* b, const std::uint64_t* bEnd, std::uint64_t* out,
                           std::uint64_t& sums) {
  while (a != aEnd && b != bEnd) lightStep(a, b, out, sums);
  // What is left of one list alone: its words as they are.
  return std::copy(b, bEnd, std::copy(a, aEnd, out));
}

// What mergeLightWords() gives where two counts summed reach 16.
constexpr std::size_t kNotLight = std::numeric_limits<std::size_t>::max();

// mergeWords() for lists without heavy counts (every word's count in its
// low bits, 1 to 15), as two merges at once: the keys below the middle
// key of `a` and those from it on. Each step of a merge waits for the
// loads that the step before chose, so a single merge leaves the core
// mostly idle; two independent ones fill it. The upper half is written
// after the room the lower one could take, and moved down onto its end
// where repeats summed made that shorter. Returns the words written, or
// kNotLight where a key's counts summed reach 16 (`out` then holds
// nothing of use).
std::size_t mergeLightWords(const std::uint64_t* a, std::size_t m, const std::uint64_t* b,
                            std::size_t n, std::uint64_t* out) {
  const std::size_t i0 = m / 2;
  const std::uint64_t middle = i0 < m ? a[i0] & ~kCountBits : 0;
  const std::uint64_t* const bMiddle =
      i0 < m
          ? std::lower_bound(b, b + n, middle,
                             [](std::uint64_t w, std::uint64_t k) { return (w & ~kCountBits) < k; })
          : b + n;
  const std::uint64_t* a1 = a;
  const std::uint64_t* b1 = b;
  const std::uint64_t* a2 = a + i0;
  const std::uint64_t* b2 = bMiddle;
  const std::uint64_t* const a1End = a + i0;
  const std::uint64_t* const b1End = bMiddle;
  const std::uint64_t* const a2End = a + m;
  const std::uint64_t* const b2End = b + n;
  std::uint64_t* const upperOut = out + i0 + (bMiddle - b);
  std::uint64_t* o1 = out;
  std::uint64_t* o2 = upperOut;
  std::uint64_t sums = 0;
  // Steps in batches that no cursor can run past the end of its list in.
  for (;;) {
    auto steps = std::min({a1End - a1, b1End - b1, a2End - a2, b2End - b2});
    if (steps == 0) break;
    for (; steps != 0; --steps) {
      lightStep(a1, b1, o1, sums);
      lightStep(a2, b2, o2, sums);
    }
  }
  std::uint64_t* const lowerEnd = finishLight(a1, a1End, b1, b1End, o1, sums);
  std::uint64_t* const upperEnd = finishLight(a2, a2End, b2, b2End, o2, sums);
  if (sums >= kInlineCounts) return kNotLight;
  // Distinct keys fill the lower room exactly: nothing to move.
  std::uint64_t* const end = lowerEnd == upperOut
                                 ? upperEnd
                                 : std::copy(static_cast<const std::uint64_t*>(upperOut),
                                             static_cast<const std::uint64_t*>(upperEnd), lowerEnd);
  return static_cast<std::size_t>(end - out);
}

}  // namespace

void EntryCounts::mergeRange(Range& range, std::size_t rangeKeys, std::vector<Range>& pieces) {
  ArrayHeapVector<std::uint64_t>& words = range.words;
  std::vector<Counted>& large = range.large;
  std::size_t n = words.size();
  {
    const Words scratch = allocateWords(n);
    sortByKey(words.data(), scratch.get(), n);
  }
  // The words' repeats summed first, and the large counts, each key once:
  // then lists of distinct keys meet.
  std::vector<Counted> wordHeavy;
  n = sumRuns(words.data(), n, wordHeavy);
  std::sort(large.begin(), large.end(),
            [](const Counted& a, const Counted& b) { return a.key < b.key; });
  std::size_t l = 0;
  for (std::size_t k = 0; k < large.size(); ++l) {
    const std::uint64_t key = large[k].key;
    std::uint64_t count = 0;
    for (; k < large.size() && large[k].key == key; ++k) count += large[k].count;
    large[l] = {key, count};
  }
  large.resize(l);
  const std::size_t m = range.sortedSize;
  Words merged = allocateWords(m + n);
  std::vector<Counted> heavy;
  heavy.reserve(range.heavy.size() + wordHeavy.size());
  // Lists without heavy counts (most, where keys repeat little) merge
  // the quick way first.
  std::size_t size = range.heavy.empty() && wordHeavy.empty()
                         ? mergeLightWords(range.sorted.get(), m, words.data(), n, merged.get())
                         : kNotLight;
  if (size == kNotLight) {
    size = mergeWords<Counted>({range.sorted.get(), m, range.heavy.data()},
                               {words.data(), n, wordHeavy.data()}, merged.get(), heavy);
  }
  if (!large.empty()) {
    // Counts of 16 or more each, rare: a word of count 0 for each, merged
    // in as a third list.
    std::vector<std::uint64_t> largeWords(large.size());
    for (std::size_t k = 0; k < large.size(); ++k) largeWords[k] = large[k].key;
    Words again = allocateWords(size + large.size());
    std::vector<Counted> againHeavy;
    againHeavy.reserve(heavy.size() + large.size());
    size = mergeWords<Counted>({merged.get(), size, heavy.data()},
                               {largeWords.data(), large.size(), large.data()}, again.get(),
                               againHeavy);
    merged = std::move(again);
    heavy = std::move(againHeavy);
  }
  // The words' room stays for the next ones: about as many come before the
  // range merges again, and pages kept are pages not faulted in anew.
  range.words.clear();
  range.large.clear();
  range.sorted.reset();
  range.sortedSize = 0;
  range.heavy = {};
  cutRange(range, std::move(merged), size, std::move(heavy), rangeKeys, pieces);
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
  pieces.clear();
  pieces.reserve(count);
  std::size_t h = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t from = size * p / count;
    const std::size_t to = size * (p + 1) / count;
    Range& piece = pieces.emplace_back(&heap_, p == 0 ? range.low : merged[from] & ~kCountBits);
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
