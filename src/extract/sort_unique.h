// The two list operations behind -s and -u.
//
// Entries compare as plain byte strings: the first differing byte decides by
// its unsigned value, and a prefix sorts first. No case folding, no numeric or
// address-aware order: "1.1.1.10" < "1.1.1.2" < "10.0.0.1" < "9.9.9.9".
#pragma once

#include "extract/entry_list.h"

namespace netsift {

// Reorders `entries` into ascending byte-wise order.
void sortEntries(EntryList& entries);

// Keeps each distinct entry once, at the place of its first occurrence:
// b, a, b, c, a gives b, a, c.
EntryList unique(EntryList input);

}  // namespace netsift
