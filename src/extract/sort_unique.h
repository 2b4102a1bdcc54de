// The two list operations behind -s and -u.
//
// Entries compare as plain byte strings: the first differing byte decides by
// its unsigned value, and a prefix sorts first. No case folding, no numeric or
// address-aware order: "1.1.1.10" < "1.1.1.2" < "10.0.0.1" < "9.9.9.9".
//
// Long lists are worked on several threads, as many as `tuning` says (by
// default one per usable CPU); the result never depends on how many.
#pragma once

#include "base/entry_list.h"
#include "extract/parallel.h"

namespace netsift {

// Reorders `entries` into ascending byte-wise order. Equal entries may come
// out sharing the handle, and so the stored text, of one of them.
// Cost: linear in the number of entries for address lists (a radix sort).
void sortEntries(EntryList& entries, const ThreadTuning& tuning = {});

// Keeps each distinct entry once, at the place of its first occurrence:
// b, a, b, c, a gives b, a, c. Cost: one hash lookup per entry; a sorted
// list needs none.
EntryList unique(EntryList input, const ThreadTuning& tuning = {});

}  // namespace netsift
