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

// The text of the entry kept at a position of the list's handles.
struct KeptText {
  const EntryList* list;
  const EntryList::Handle* handles;
  std::string_view operator()(std::uint32_t position) const {
    return list->text(handles[position]);
  }
};

// unique() by a PositionSet of the entries kept so far, which are moved to
// the front of the handles as they are found: an entry's position in the
// set is where it was kept. Entries before `from` are done, `kept` of them
// kept. The set is made for every entry at once, so it never doubles:
// unique() mostly sees lists already freed of most repeats while scanning,
// and the set costs 8 bytes per entry at most.
void uniqueInPlace(EntryList& list, std::size_t from, std::size_t kept) {
  std::vector<EntryList::Handle>& handles = list.handles();
  const std::size_t n = handles.size();
  PositionSet<KeptText> set(KeptText{&list, handles.data()});
  set.reserve(kept + (n - from));
  for (std::size_t i = 0; i < kept; ++i) {
    const std::string_view text = list.text(handles[i]);
    set.insert(text, PositionSet<KeptText>::hashOf(text), static_cast<std::uint32_t>(i));
  }
  // Hashes are made a few entries ahead and their slots fetched, so that
  // the misses of consecutive lookups overlap.
  constexpr std::size_t kAhead = 8;
  std::uint64_t hashes[kAhead];
  auto prepare = [&](std::size_t j) {
    hashes[j % kAhead] = PositionSet<KeptText>::hashOf(list.text(handles[j]));
    set.prefetch(hashes[j % kAhead]);
  };
  for (std::size_t j = from; j < n && j < from + kAhead; ++j) prepare(j);
  for (std::size_t i = from; i < n; ++i) {
    const std::uint64_t hash = hashes[i % kAhead];
    const EntryList::Handle h = handles[i];
    if (i + kAhead < n) prepare(i + kAhead);
    if (set.insert(list.text(h), hash, static_cast<std::uint32_t>(kept))) handles[kept++] = h;
  }
  handles.resize(kept);
}

// unique() by a DistinctTable, the faster while the distinct texts are few;
// past kLeanFrom of them the rest goes to uniqueInPlace(), which needs far
// less memory per text.
constexpr std::size_t kLeanFrom = std::size_t{1} << 16;

void uniqueByTable(EntryList& list) {
  std::vector<EntryList::Handle>& handles = list.handles();
  const std::size_t n = handles.size();
  constexpr std::size_t kSlice = std::size_t{1} << 12;
  std::vector<EntryList::Handle> firsts;
  std::size_t from = 0;
  {
    DistinctTable table(list, false);
    while (from < n && table.size() <= kLeanFrom) {
      const std::size_t to = std::min(n, from + kSlice);
      table.insertAll(handles, from, to, &firsts);
      from = to;
    }
  }
  if (from == n) {
    handles = std::move(firsts);
    return;
  }
  // The first occurrences so far come from handles[0..from), in order.
  std::copy(firsts.begin(), firsts.end(), handles.begin());
  const std::size_t kept = firsts.size();
  firsts = {};
  uniqueInPlace(list, from, kept);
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
  if (handles.size() < PositionSet<KeptText>::kMaxSize) {
    uniqueByTable(input);
    return input;
  }
  std::vector<EntryList::Handle> firsts;
  {
    DistinctTable table(input, false);
    table.insertAll(handles, 0, handles.size(), &firsts);
  }
  handles = std::move(firsts);
  return input;
}

}  // namespace netsift
