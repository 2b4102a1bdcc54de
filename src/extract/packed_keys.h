// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// The two jobs of packed_list.h on an array of packed keys (packed_key.h),
// each on all the threads of `workers`:
//   sortKeys()    counts the keys of a list with few distinct ones and
//                 writes each as often as it occurs; sorts any other list
//                 by a radix sort of one run a thread and a merge of the
//                 runs (packed_sort.cc);
//   keepFirsts()  finds the repeats with a TextSet per shard of the keys
//                 (packed_unique.cc).
// Neither depends on how the keys spread: addresses that all start alike
// ("10.", say) go as fast as any.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/entry_list.h"
#include "extract/parallel.h"

namespace netsift {

// The keys of a list, in the vector that held its handles.
using PackedKeys = EntryList::Handles;

// Sorts `keys` into ascending order.
void sortKeys(Workers& workers, PackedKeys& keys);

// The first occurrence of each key of `keys`, in their order.
PackedKeys keepFirsts(Workers& workers, PackedKeys keys);

// The bytes of a key, as a TextSet of keys hashes and compares them.
inline std::string_view bytesOfKey(const std::uint64_t& key) {
  return {reinterpret_cast<const char*>(&key), sizeof key};
}

}  // namespace netsift
