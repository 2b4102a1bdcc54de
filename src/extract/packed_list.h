// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// sortEntries() and unique() for lists whose every entry packs into a key
// (packed_key.h), as every list of IPv4 addresses does: the entries are
// turned into their keys in place, the texts are let go, the keys are
// sorted or freed of repeats on as many threads as `tuning` gives, and the
// texts are written again from the keys. The list then costs no more memory
// at any point than it did before, and the work is a few passes over an
// array of words.
//
// Both give exactly what the general way gives (sort_unique.h), and leave
// the list as it was if some entry does not pack.
#pragma once

#include "base/entry_list.h"
#include "extract/parallel.h"

namespace netsift {

// Sorts `entries` as sortEntries() does; equal entries share one text.
// Returns false, having changed nothing, if some entry does not pack.
bool sortPacked(EntryList& entries, const ThreadTuning& tuning);

// Keeps the first occurrence of each entry as unique() does. Returns false,
// having changed nothing, if some entry does not pack.
bool uniquePacked(EntryList& entries, const ThreadTuning& tuning);

}  // namespace netsift
