// Both operations go through a DistinctTable, so their cost is one hash
// lookup per entry plus, for sorting, a sort of the distinct texts alone:
// address lists repeat a few texts many times, and equal texts need not be
// ordered among themselves.
#include "extract/sort_unique.h"

#include <algorithm>

#include "extract/distinct_table.h"

namespace netsift {

void sortEntries(EntryList& entries) {
  std::vector<EntryList::Handle>& handles = entries.handles();
  if (handles.size() < 2) return;
  std::vector<DistinctTable::Counted> distinct;
  {
    DistinctTable table(entries, true);
    table.insertAll(handles, nullptr);
    distinct = table.counted();
  }
  std::sort(distinct.begin(), distinct.end(),
            [&](const DistinctTable::Counted& a, const DistinctTable::Counted& b) {
              return keyLess(entries, a.key, b.key);
            });
  // Every repeat of a text is written as the handle of its first occurrence:
  // the texts are equal, so the entries are too.
  auto out = handles.begin();
  for (const DistinctTable::Counted& d : distinct) {
    out = std::fill_n(out, d.count, d.key.first);
  }
}

EntryList unique(EntryList input) {
  std::vector<EntryList::Handle>& handles = input.handles();
  // A handle equal to the one before is a repeat for sure, without a lookup;
  // sorted lists are made of such runs.
  auto end = std::unique(handles.begin(), handles.end());
  handles.erase(end, handles.end());
  std::vector<EntryList::Handle> firsts;
  {
    DistinctTable table(input, false);
    table.insertAll(handles, &firsts);
  }
  handles = std::move(firsts);
  return input;
}

}  // namespace netsift
