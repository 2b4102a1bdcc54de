// Lists whose every entry packs into a word (every list of IPv4 addresses)
// are sorted and freed of repeats the packed way, on several threads
// (packed_list.h). Other lists go the general way below, on one core.
//
// The general sort works on keys (sort_key.h), which order addresses
// without touching their texts. It picks one of two ways from the distinct
// texts among the first kProbe entries:
//  - a list that repeats its texts (a log's clients, say) has them counted
//    in a TextSet, and only its distinct texts are sorted; each is then
//    written as often as it occurred;
//  - a list of mostly different texts has every entry's key sorted directly,
//    which saves the set.
// Either way the keys are sorted with sortByKey(), a radix sort. unique()
// of a list that is already sorted (as with -s -u) needs no set at all:
// its repeats are neighbours; a long one is checked and freed of them on
// several threads.
#include "extract/sort_unique.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "extract/key_sort.h"
#include "extract/large_array.h"
#include "extract/packed_list.h"
#include "extract/parallel.h"
#include "extract/sort_key.h"
#include "extract/text_set.h"

namespace netsift {
namespace {

// Sorting first counts the distinct texts of the list's first kProbe entries.
constexpr std::size_t kProbe = std::size_t{1} << 18;
// Texts are fetched this many entries ahead of their use, so that their
// cache misses overlap.
constexpr std::size_t kAhead = 8;

void sortEveryKey(EntryList& entries) {
  EntryList::Handles& handles = entries.handles();
  const std::size_t n = handles.size();
  LargeArray<SortKey> keys = allocateLarge<SortKey>(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = makeKey(entries, handles[i]);
  sortByKey(keys.get(), keys.get() + n, entries,
            [](const SortKey& k) -> const SortKey& { return k; });
  for (std::size_t i = 0; i < n; ++i) handles[i] = keys[i].handle;
}

// The distinct texts of a list and how often each occurs, counted as the
// handles are fed in order: text i of the set is that of firsts[i].
class TextCounts {
 public:
  explicit TextCounts(const EntryList& list) : list_(list), set_(FirstText{&list, &firsts_}) {}

  void add(const EntryList::Handles& handles, std::size_t from, std::size_t to) {
    forEachHashAhead(
        set_, from, to, [&](std::size_t j) { return Set::hashOf(list_.text(handles[j])); },
        [&](std::size_t i, std::uint64_t hash) {
          const std::size_t id = set_.insert(list_.text(handles[i]), hash, firsts_.size());
          if (id == firsts_.size()) {
            firsts_.push_back(handles[i]);
            counts_.push_back(1);
          } else {
            ++counts_[id];
          }
        });
  }
  std::size_t size() const { return firsts_.size(); }

  struct Counted {
    SortKey key;
    std::size_t count;
  };
  std::vector<Counted> counted() const {
    std::vector<Counted> out(firsts_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {makeKey(list_, firsts_[i]), counts_[i]};
    return out;
  }

 private:
  struct FirstText {
    const EntryList* list;
    const std::vector<EntryList::Handle>* firsts;
    std::string_view operator()(std::uint64_t id) const { return list->text((*firsts)[id]); }
  };
  using Set = TextSet<FirstText>;

  const EntryList& list_;
  std::vector<EntryList::Handle> firsts_;
  std::vector<std::size_t> counts_;
  Set set_;
};

// Sorts the counted texts and writes each as often as it occurs.
void writeSortedCounts(EntryList& entries, std::vector<TextCounts::Counted> distinct) {
  sortByKey(distinct.data(), distinct.data() + distinct.size(), entries,
            [](const TextCounts::Counted& c) -> const SortKey& { return c.key; });
  // Every repeat of a text is written as the handle of its first occurrence:
  // the texts are equal, so the entries are too.
  auto out = entries.handles().begin();
  for (const TextCounts::Counted& d : distinct) out = std::fill_n(out, d.count, d.key.handle);
}

// unique() for a list that turns out to be sorted: keeps each entry whose
// text differs from the one before. Returns false where the list is found
// unsorted, having dropped only repeats of the entry just before them, which
// unique() drops anyway; the entries still to look at stay in place.
bool uniqueIfSortedInOrder(EntryList& list) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  if (n == 0) return true;
  // The texts of a sorted list lie anywhere in its chunks: fetch them ahead.
  SortKey previous = makeKey(list, handles[0]);
  std::size_t kept = 1;
  for (std::size_t i = 1; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(list.text(handles[i + kAhead]).data());
    const SortKey k = makeKey(list, handles[i]);
    if (keyLess(list, k, previous)) {
      handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(kept),
                    handles.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
    if (keyLess(list, previous, k)) handles[kept++] = handles[i];
    previous = k;
  }
  handles.resize(kept);
  return true;
}

// The same on several threads, for long lists (-s -u gives them): each part
// of the list is first checked to be sorted, and once all are, freed of its
// repeats. An unsorted list is left as it was.

bool uniqueIfSorted(EntryList& list, const ThreadTuning& tuning) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  const std::size_t threads = threadsFor(n, tuning);
  if (threads == 1) return uniqueIfSortedInOrder(list);
  Workers workers(threads);
  // No part is empty, so each but the first has an entry before it.
  const std::size_t parts = std::min(kPartsPerThread * threads, n);
  // The key of the entry before each part: parts never look outside
  // their own entries while they move them.
  std::vector<SortKey> before(parts);
  for (std::size_t p = 1; p < parts; ++p)
    before[p] = makeKey(list, handles[partStart(n, parts, p) - 1]);
  std::atomic<bool> sorted{true};
  workers.run(parts, [&](std::size_t p) {
    const std::size_t to = partStart(n, parts, p + 1);
    std::size_t i = partStart(n, parts, p);
    SortKey previous = p > 0 ? before[p] : makeKey(list, handles[i++]);
    for (; i < to && sorted.load(std::memory_order_relaxed); ++i) {
      if (i + kAhead < to) __builtin_prefetch(list.text(handles[i + kAhead]).data());
      const SortKey k = makeKey(list, handles[i]);
      if (keyLess(list, k, previous)) sorted.store(false, std::memory_order_relaxed);
      previous = k;
    }
  });
  if (!sorted.load()) return false;
  std::vector<std::size_t> keptIn(parts);
  workers.run(parts, [&](std::size_t p) {
    const std::size_t from = partStart(n, parts, p);
    const std::size_t to = partStart(n, parts, p + 1);
    // The first entry of the list is always kept.
    const std::size_t first = p > 0 ? from : from + 1;
    std::size_t kept = first;
    SortKey previous = p > 0 ? before[p] : makeKey(list, handles[from]);
    for (std::size_t i = first; i < to; ++i) {
      if (i + kAhead < to) __builtin_prefetch(list.text(handles[i + kAhead]).data());
      const SortKey k = makeKey(list, handles[i]);
      if (keyLess(list, previous, k)) handles[kept++] = handles[i];
      previous = k;
    }
    keptIn[p] = kept - from;
  });
  std::size_t kept = keptIn[0];
  for (std::size_t p = 1; p < parts; ++p) {
    std::memmove(handles.data() + kept, handles.data() + partStart(n, parts, p),
                 keptIn[p] * sizeof(EntryList::Handle));
    kept += keptIn[p];
  }
  handles.resize(kept);
  return true;
}

// The text of the entry kept at a position of the list's handles.
struct KeptText {
  const EntryList* list;
  const EntryList::Handle* handles;
  std::string_view operator()(std::uint64_t position) const {
    return list->text(handles[position]);
  }
};

// unique() by a TextSet of the entries kept so far, which are moved to the
// front of the handles as they are found: an entry's id in the set is the
// position where it was kept. The set is made for every entry at once, so
// it never doubles.
void uniqueInPlace(EntryList& list) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  using Set = TextSet<KeptText>;
  Set set(KeptText{&list, handles.data()});
  set.reserve(n);
  std::size_t kept = 0;
  forEachHashAhead(
      set, 0, n, [&](std::size_t j) { return Set::hashOf(list.text(handles[j])); },
      [&](std::size_t i, std::uint64_t hash) {
        const EntryList::Handle h = handles[i];
        if (set.insertNew(list.text(h), hash, kept)) handles[kept++] = h;
      });
  handles.resize(kept);
}

}  // namespace

void sortEntries(EntryList& entries, const ThreadTuning& tuning) {
  const EntryList::Handles& handles = entries.handles();
  const std::size_t n = handles.size();
  if (n < 2 || sortPacked(entries, tuning)) return;
  std::vector<TextCounts::Counted> distinct;
  {
    TextCounts counts(entries);
    const std::size_t probe = std::min(n, kProbe);
    counts.add(handles, 0, probe);
    // Mostly different texts so far: counting would cost more than it saves.
    if (counts.size() * 2 <= probe) {
      counts.add(handles, probe, n);
      distinct = counts.counted();
    }
  }
  if (distinct.empty()) {
    sortEveryKey(entries);
  } else {
    writeSortedCounts(entries, std::move(distinct));
  }
}

EntryList unique(EntryList input, const ThreadTuning& tuning) {
  EntryList::Handles& handles = input.handles();
  // A handle equal to the one before is a repeat for sure, without a lookup;
  // sortEntries() leaves runs of them.
  auto end = std::unique(handles.begin(), handles.end());
  handles.erase(end, handles.end());
  if (!uniqueIfSorted(input, tuning) && !uniquePacked(input, tuning)) uniqueInPlace(input);
  return input;
}

}  // namespace netsift
