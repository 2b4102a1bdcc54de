// Internal to EntryCounts (entry_counts*.cc): what its files share beside
// entry_counts.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/sets/key_table.h"

namespace netsift::entry_counts_internal {

// The most a 16-bit count holds; what passes it is carried in a map.
inline constexpr std::uint16_t kCountMax = 0xffff;
// The mark of a word with a carried count.
inline constexpr std::uint64_t kCarried = 1;
// Words are fetched this many ahead of their lookup.
inline constexpr std::size_t kAhead = 8;

}  // namespace netsift::entry_counts_internal
