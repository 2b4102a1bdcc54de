// Both operations work on keys (see distinct_table.h), which order and
// compare addresses without touching their texts.
//
// Sorting picks one of two ways from the distinct texts among the first
// kProbe entries:
//  - a list that repeats its texts (a log's clients, say) goes through a
//    DistinctTable, and only its distinct texts are sorted; each is then
//    written as often as it occurred;
//  - a list of mostly different texts has every entry's key sorted directly,
//    which saves the table.
// Either way the keys are sorted with sortByKey(), a radix sort. unique()
// of a list that is already sorted (as with -s -u) needs no table either:
// its repeats are neighbours.
#include "extract/sort_unique.h"

#include <algorithm>

#include "extract/distinct_table.h"
#include "extract/key_sort.h"
#include "extract/large_array.h"

namespace netsift {
namespace {

// Sorting first counts the distinct texts of the list's first kProbe entries.
constexpr std::size_t kProbe = std::size_t{1} << 18;

void sortEveryKey(EntryList& entries) {
  std::vector<EntryList::Handle>& handles = entries.handles();
  const std::size_t n = handles.size();
  LargeArray<DistinctKey> keys = allocateLarge<DistinctKey>(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = makeKey(entries, handles[i]);
  sortByKey(keys.get(), keys.get() + n, entries,
            [](const DistinctKey& k) -> const DistinctKey& { return k; });
  for (std::size_t i = 0; i < n; ++i) handles[i] = keys[i].first;
}

// Sorts the texts counted in `table` and writes each as often as it occurs.
void writeSortedCounts(EntryList& entries, std::vector<DistinctTable::Counted> distinct) {
  sortByKey(distinct.data(), distinct.data() + distinct.size(), entries,
            [](const DistinctTable::Counted& c) -> const DistinctKey& { return c.key; });
  // Every repeat of a text is written as the handle of its first occurrence:
  // the texts are equal, so the entries are too.
  auto out = entries.handles().begin();
  for (const DistinctTable::Counted& d : distinct) out = std::fill_n(out, d.count, d.key.first);
}

// unique() for a list that turns out to be sorted: keeps each entry whose
// text differs from the one before. Returns false where the list is found
// unsorted, having dropped only repeats of the entry just before them, which
// unique() drops anyway; the entries still to look at stay in place.
bool uniqueIfSorted(EntryList& list) {
  std::vector<EntryList::Handle>& handles = list.handles();
  const std::size_t n = handles.size();
  if (n == 0) return true;
  // The texts of a sorted list lie anywhere in its chunks: fetch them ahead.
  constexpr std::size_t kAhead = 8;
  DistinctKey previous = makeKey(list, handles[0]);
  std::size_t kept = 1;
  for (std::size_t i = 1; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(list.text(handles[i + kAhead]).data());
    const DistinctKey k = makeKey(list, handles[i]);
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

}  // namespace

void sortEntries(EntryList& entries) {
  const std::vector<EntryList::Handle>& handles = entries.handles();
  const std::size_t n = handles.size();
  if (n < 2) return;
  std::vector<DistinctTable::Counted> distinct;
  {
    DistinctTable table(entries, true);
    const std::size_t probe = std::min(n, kProbe);
    table.insertAll(handles, 0, probe, nullptr);
    // Mostly different texts so far: the table would cost more than it saves.
    if (table.size() * 2 > probe) {
      distinct.clear();
    } else {
      table.insertAll(handles, probe, n, nullptr);
      distinct = table.counted();
    }
  }
  if (distinct.empty()) {
    sortEveryKey(entries);
  } else {
    writeSortedCounts(entries, std::move(distinct));
  }
}

EntryList unique(EntryList input) {
  std::vector<EntryList::Handle>& handles = input.handles();
  // A handle equal to the one before is a repeat for sure, without a lookup;
  // sortEntries() leaves runs of them.
  auto end = std::unique(handles.begin(), handles.end());
  handles.erase(end, handles.end());
  if (uniqueIfSorted(input)) return input;
  std::vector<EntryList::Handle> firsts;
  {
    DistinctTable table(input, false);
    table.insertAll(handles, 0, handles.size(), &firsts);
  }
  handles = std::move(firsts);
  return input;
}

}  // namespace netsift
