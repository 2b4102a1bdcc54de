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
  DistinctTable table(entries);
  for (EntryList::Handle h : handles) table.insert(h);
  std::vector<DistinctKey>& keys = table.keys();
  std::sort(keys.begin(), keys.end(), [&](const DistinctKey& a, const DistinctKey& b) {
    return compareKeys(entries, a, b) < 0;
  });
  // Every repeat of a text is written as the handle of its first occurrence:
  // the texts are equal, so the entries are too.
  std::size_t out = 0;
  for (const DistinctKey& k : keys) {
    std::fill_n(handles.begin() + static_cast<std::ptrdiff_t>(out), k.count, k.first);
    out += k.count;
  }
}

EntryList unique(EntryList input) {
  std::vector<EntryList::Handle>& handles = input.handles();
  DistinctTable table(input);
  std::size_t kept = 0;
  EntryList::Handle previous = 0;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const EntryList::Handle h = handles[i];
    // A handle equal to the one before is a repeat for sure (sorted lists
    // are full of them), without a lookup.
    if (i > 0 && h == previous) continue;
    previous = h;
    if (table.insert(h)) handles[kept++] = h;
  }
  handles.resize(kept);
  return input;
}

}  // namespace netsift
