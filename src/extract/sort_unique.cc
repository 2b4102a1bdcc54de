// Which way a list goes. Lists whose every entry packs into a word (every
// list of IPv4 addresses) are sorted and freed of repeats the packed way,
// on several threads (packed_list.h); other lists go the general way
// (text_list.h).
#include "extract/sort_unique.h"

#include <algorithm>
#include <utility>

#include "extract/packed_list.h"
#include "extract/text_list.h"

namespace netsift {

void sortEntries(EntryList& entries, const ThreadTuning& tuning) {
  // handles() first: it settles the list's blocks into the vector both ways use.
  if (entries.handles().size() < 2 || sortPacked(entries, tuning)) return;
  sortTexts(entries);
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
