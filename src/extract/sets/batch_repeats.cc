#include "extract/sets/batch_repeats.h"

#include <algorithm>

namespace netsift {

std::size_t dropRepeatsInBatch(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& hashes,
                               std::vector<std::uint32_t>& places, std::vector<std::uint32_t>& seen,
                               const KeyHash& hash) {
  constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  constexpr unsigned kFirstBits = 12;
  const std::uint64_t multiplier = hash.multiplier();
  const std::size_t n = keys.size();
  hashes.clear();
  unsigned bits = 4;
  while (3 * (std::size_t{1} << bits) < 4 * n && bits < kFirstBits) ++bits;
  std::size_t slots = std::size_t{1} << bits;
  if (seen.size() < slots) seen.resize(slots);
  std::fill_n(seen.begin(), slots, kEmpty);
  auto home = [&](std::uint64_t key) {
    return static_cast<std::size_t>((key * multiplier) >> (64 - bits));
  };
  std::size_t kept = 0;
  std::size_t remembered = 0;
  std::size_t unremembered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = keys[i];
    std::size_t at = home(key);
    std::size_t probes = 1;
    while (seen[at] != kEmpty && keys[seen[at]] != key && probes < kMaxFilterProbes) {
      at = (at + 1) & (slots - 1);
      ++probes;
    }
    if (seen[at] != kEmpty && keys[seen[at]] == key) continue;
    if (seen[at] == kEmpty) {
      seen[at] = static_cast<std::uint32_t>(kept);
      ++remembered;
    } else {
      ++unremembered;
    }
    keys[kept] = key;
    hashes.push_back(hash(key));
    places[kept] = places[i];
    ++kept;
    if (4 * remembered <= 3 * slots) continue;
    // Three quarters full: twice the slots, each key kept so far (all
    // different, or repeats of one kept without being remembered) in its
    // new place where it finds one near its home.
    ++bits;
    slots *= 2;
    if (seen.size() < slots) seen.resize(slots);
    std::fill_n(seen.begin(), slots, kEmpty);
    remembered = 0;
    for (std::size_t k = 0; k < kept; ++k) {
      std::size_t to = home(keys[k]);
      for (std::size_t p = 1; seen[to] != kEmpty && p < kMaxFilterProbes; ++p)
        to = (to + 1) & (slots - 1);
      if (seen[to] != kEmpty) continue;
      seen[to] = static_cast<std::uint32_t>(k);
      ++remembered;
    }
  }
  keys.resize(kept);
  places.resize(kept);
  return unremembered;
}

}  // namespace netsift
