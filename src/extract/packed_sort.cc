// sortKeys() (packed_keys.h).
//
// A list with few distinct keys is sorted by counting them, on all cores,
// sorting the distinct ones and writing each as often as it occurs: two
// passes over the keys where the radix sort makes seven.
//
// Any other list is cut into one run a thread; each run is sorted on its
// own by LSD radix passes over the 60 bits above the low four (always
// zero), skipping passes over a digit all its keys share, and the runs are
// then merged on all threads, each merging the keys between two splitters
// drawn from a sample of every run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/large_array.h"
#include "extract/packed_keys.h"
#include "extract/text_set.h"

namespace netsift {
namespace {

// ------------------------------------------------------------- counting

// How often each of a few keys occurs: key i of the set is keys[i], which
// occurs counts[i] times.
class KeyCounts {
 public:
  KeyCounts() : set_(KeyAt{&keys_}) {}
  KeyCounts(const KeyCounts&) = delete;
  KeyCounts& operator=(const KeyCounts&) = delete;

  void add(std::uint64_t key, std::size_t count) {
    const std::string_view bytes = bytesOfKey(key);
    const std::size_t id = set_.insert(bytes, Set::hashOf(bytes), keys_.size());
    if (id == keys_.size()) {
      keys_.push_back(key);
      counts_.push_back(count);
    } else {
      counts_[id] += count;
    }
  }
  std::size_t size() const { return keys_.size(); }
  // Calls f(key, count) for every key, in the order they were first added.
  template <typename F>
  void forEach(F f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) f(keys_[i], counts_[i]);
  }

 private:
  struct KeyAt {
    const std::vector<std::uint64_t>* keys;
    std::string_view operator()(std::uint64_t id) const { return bytesOfKey((*keys)[id]); }
  };
  using Set = TextSet<KeyAt>;

  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> counts_;
  Set set_;
};

// Whether the first keys are few enough to be counted: no more than
// kFewPerProbe distinct ones among the first kCountProbe.
constexpr std::size_t kCountProbe = std::size_t{1} << 16;
constexpr std::size_t kFewPerProbe = kCountProbe / 64;

bool sortByCounting(Workers& workers, PackedKeys& keys) {
  const std::size_t n = keys.size();
  {
    KeyCounts probe;
    for (std::size_t i = 0; i < std::min(n, kCountProbe); ++i) {
      probe.add(keys[i], 1);
      if (probe.size() > kFewPerProbe) return false;
    }
  }
  const std::size_t parts = workers.parts();
  std::vector<KeyCounts> counts(parts);
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) counts[p].add(keys[i], 1);
  });
  KeyCounts all;
  for (const KeyCounts& c : counts)
    c.forEach([&](std::uint64_t k, std::size_t m) { all.add(k, m); });
  counts.clear();
  std::vector<std::pair<std::uint64_t, std::size_t>> distinct;
  distinct.reserve(all.size());
  all.forEach([&](std::uint64_t k, std::size_t m) { distinct.emplace_back(k, m); });
  std::sort(distinct.begin(), distinct.end());
  // Each part writes the runs of the distinct keys that start in its share.
  std::vector<std::size_t> runStarts(distinct.size() + 1);
  for (std::size_t d = 0; d < distinct.size(); ++d)
    runStarts[d + 1] = runStarts[d] + distinct[d].second;
  workers.forEachPart(n, parts, [&](std::size_t, std::size_t from, std::size_t to) {
    auto d = static_cast<std::size_t>(std::upper_bound(runStarts.begin(), runStarts.end(), from) -
                                      runStarts.begin() - 1);
    for (std::size_t i = from; i < to; ++d) {
      const std::size_t end = std::min(to, runStarts[d + 1]);
      std::fill(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(end), distinct[d].first);
      i = end;
    }
  });
  return true;
}

// ---------------------------------------------------- radix sort and merge

// Runs up to this size go to std::sort.
constexpr std::size_t kSmallRun = 256;
constexpr unsigned kKeyBits = 60;

// Sorts the n keys at `from` into `to` by LSD passes of kBits bits;
// `from` is scratch space afterwards.
template <unsigned kBits>
void sortRun(std::uint64_t* from, std::uint64_t* to, std::size_t n) {
  constexpr unsigned kPasses = (kKeyBits + kBits - 1) / kBits;
  constexpr std::size_t kDigits = std::size_t{1} << kBits;
  std::vector<std::uint32_t> counts(kPasses * kDigits);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned pass = 0; pass < kPasses; ++pass)
      ++counts[pass * kDigits + ((from[i] >> (4 + kBits * pass)) & (kDigits - 1))];
  }
  std::uint64_t* source = from;
  std::uint64_t* target = to;
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    std::uint32_t* c = counts.data() + pass * kDigits;
    const unsigned shift = 4 + kBits * pass;
    if (c[(source[0] >> shift) & (kDigits - 1)] == n) continue;
    std::uint32_t at = 0;
    for (std::size_t d = 0; d < kDigits; ++d) at += std::exchange(c[d], at);
    for (std::size_t i = 0; i < n; ++i)
      target[c[(source[i] >> shift) & (kDigits - 1)]++] = source[i];
    std::swap(source, target);
  }
  if (source != to) std::copy_n(source, n, to);
}

void sortOneRun(std::uint64_t* from, std::uint64_t* to, std::size_t n) {
  if (n <= kSmallRun || n > std::numeric_limits<std::uint32_t>::max()) {
    std::copy_n(from, n, to);
    std::sort(to, to + n);
  } else if (n < (std::size_t{1} << 16)) {
    sortRun<8>(from, to, n);
  } else {
    sortRun<12>(from, to, n);
  }
}

// Merges the sorted ranges [begins[r], ends[r]) into `out`.
void mergeRuns(const std::vector<const std::uint64_t*>& begins,
               const std::vector<const std::uint64_t*>& ends, std::uint64_t* out) {
  // A heap of the runs' next keys, smallest on top.
  struct Head {
    std::uint64_t key;
    std::size_t run;
  };
  std::vector<Head> heap;
  std::vector<const std::uint64_t*> next = begins;
  for (std::size_t r = 0; r < next.size(); ++r) {
    if (next[r] != ends[r]) heap.push_back({*next[r], r});
  }
  auto greater = [](const Head& a, const Head& b) { return a.key > b.key; };
  std::make_heap(heap.begin(), heap.end(), greater);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    Head& h = heap.back();
    const std::size_t r = h.run;
    // Take every key of this run up to the next smallest head.
    const std::uint64_t bound = heap.size() > 1 ? heap.front().key : ~std::uint64_t{0};
    const std::uint64_t* p = next[r];
    while (p != ends[r] && *p <= bound) *out++ = *p++;
    next[r] = p;
    if (p == ends[r]) {
      heap.pop_back();
    } else {
      h.key = *p;
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }
}

void radixSortKeys(Workers& workers, PackedKeys& keys) {
  const std::size_t n = keys.size();
  const std::size_t runs = workers.threads();
  if (n <= kSmallRun || runs == 1) {
    LargeArray<std::uint64_t> scratch = allocateLarge<std::uint64_t>(n);
    std::copy_n(keys.data(), n, scratch.get());
    sortOneRun(scratch.get(), keys.data(), n);
    return;
  }
  LargeArray<std::uint64_t> sorted = allocateLarge<std::uint64_t>(n);
  workers.forEachPart(n, runs, [&](std::size_t, std::size_t from, std::size_t to) {
    sortOneRun(keys.data() + from, sorted.get() + from, to - from);
  });
  // Splitters: a sample of every run, sorted, taken at even steps.
  constexpr std::size_t kSamplesPerRun = 64;
  std::vector<std::uint64_t> sample;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t from = partStart(n, runs, r);
    const std::size_t size = partStart(n, runs, r + 1) - from;
    for (std::size_t j = 0; j < kSamplesPerRun; ++j)
      sample.push_back(sorted[from + size * j / kSamplesPerRun]);
  }
  std::sort(sample.begin(), sample.end());
  const std::size_t segments = kPartsPerThread * runs;
  // bounds[t * runs + r]: where segment t starts in run r; keys equal to a
  // splitter all go to the segment it starts.
  std::vector<const std::uint64_t*> bounds((segments + 1) * runs);
  for (std::size_t r = 0; r < runs; ++r) {
    const std::uint64_t* first = sorted.get() + partStart(n, runs, r);
    const std::uint64_t* last = sorted.get() + partStart(n, runs, r + 1);
    bounds[r] = first;
    bounds[segments * runs + r] = last;
    for (std::size_t t = 1; t < segments; ++t) {
      const std::uint64_t splitter = sample[sample.size() * t / segments];
      bounds[t * runs + r] = std::lower_bound(first, last, splitter);
    }
  }
  std::vector<std::size_t> outStarts(segments + 1);
  for (std::size_t t = 0; t < segments; ++t) {
    std::size_t size = 0;
    for (std::size_t r = 0; r < runs; ++r)
      size += static_cast<std::size_t>(bounds[(t + 1) * runs + r] - bounds[t * runs + r]);
    outStarts[t + 1] = outStarts[t] + size;
  }
  workers.run(segments, [&](std::size_t t) {
    const std::vector<const std::uint64_t*> begins(
        bounds.begin() + static_cast<std::ptrdiff_t>(t * runs),
        bounds.begin() + static_cast<std::ptrdiff_t>((t + 1) * runs));
    const std::vector<const std::uint64_t*> ends(
        bounds.begin() + static_cast<std::ptrdiff_t>((t + 1) * runs),
        bounds.begin() + static_cast<std::ptrdiff_t>((t + 2) * runs));
    mergeRuns(begins, ends, keys.data() + outStarts[t]);
  });
}

}  // namespace

void sortKeys(Workers& workers, PackedKeys& keys) {
  if (!sortByCounting(workers, keys)) radixSortKeys(workers, keys);
}

}  // namespace netsift
