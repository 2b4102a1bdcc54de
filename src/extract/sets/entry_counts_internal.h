// Internal to EntryCounts (entry_counts*.cc): what its files share beside
// entry_counts.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/sets/key_table.h"

namespace netsift::entry_counts_internal {

// The most a thread's table's 16-bit count holds; what passes it goes on
// as a count of its own.
inline constexpr std::uint16_t kCountMax = 0xffff;
// A counted word: its key, and in its low bits a count of 1 to 15, or 0
// where the count is the next of its list's heavy counts (16 or more).
inline constexpr std::uint64_t kCountBits = KeyTable::kMark;
inline constexpr std::uint64_t kInlineCounts = kCountBits + 1;
inline std::uint64_t keyOf(std::uint64_t word) { return word & ~kCountBits; }
// The count of `word`, taking the next heavy count (heavy[h++]) where it
// holds none.
template <typename Heavy>
std::uint64_t countOf(std::uint64_t word, const Heavy* heavy, std::size_t& h) {
  const std::uint64_t count = word & kCountBits;
  return count != 0 ? count : heavy[h++].count;
}
// Words are fetched this many ahead of their lookup.
inline constexpr std::size_t kAhead = 8;

}  // namespace netsift::entry_counts_internal
