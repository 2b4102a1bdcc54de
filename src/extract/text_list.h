// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// sortEntries() and unique() for lists of any texts: the general way, for
// the lists that the packed way (packed_list.h) turns away, MAC addresses
// say. Both give what sort_unique.h promises.
//
// The sort works on keys (sort_key.h), which order addresses without
// touching their texts, sorted with sortByKey() (key_sort.h), a radix sort.
// It picks one of two ways from the distinct texts among the first entries:
//  - a list that repeats its texts (a log's clients, say) has them counted
//    in a TextSet, and only its distinct texts are sorted; each is then
//    written as often as it occurred;
//  - a list of mostly different texts has every entry's key sorted directly,
//    which saves the set.
//
// unique() of a list that is already sorted (as with -s -u) needs no set at
// all: its repeats are neighbours, and a long one is checked and freed of
// them on several threads. Any other list is freed of its repeats with a
// TextSet of the entries kept so far.
#pragma once

#include "base/entry_list.h"
#include "extract/parallel.h"

namespace netsift {

// Sorts `entries` as sortEntries() does, on one core.
void sortTexts(EntryList& entries);

// Keeps the first occurrence of each entry, as unique() does, if the list
// turns out to be sorted; else returns false and leaves the list holding
// the same distinct entries in the same order (it may have dropped some
// repeats of the entry just before them).
bool uniqueIfSorted(EntryList& list, const ThreadTuning& tuning);

// Keeps the first occurrence of each entry, as unique() does, on one core.
void uniqueInPlace(EntryList& list);

}  // namespace netsift
