// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// Fetching memory ahead of its use. The walks over long lists (the hash
// lookups of text_set.h, the key walk of sort_key.h) fetch what they will
// touch kLookAhead items early, so that the cache misses of those items
// overlap instead of following one another.
#pragma once

#include <cstddef>

namespace netsift {

// How many items ahead a walk fetches what it will touch.
inline constexpr std::size_t kLookAhead = 8;

// Asks for the cache line holding `p` to be loaded; never faults, whatever
// `p` points at.
inline void prefetch(const void* p) { __builtin_prefetch(p); }

}  // namespace netsift
