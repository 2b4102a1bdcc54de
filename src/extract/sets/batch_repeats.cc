#include "extract/sets/batch_repeats.h"

#include <algorithm>

namespace netsift {

namespace {

constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

// Places each of keys[0..kept) again in seen[0..slots), where it finds an
// empty slot near its home; returns how many it placed.
template <typename Home>
std::size_t placeAgain(const std::uint64_t* keys, std::size_t kept, std::uint32_t* seen,
                       std::size_t slots, const Home& home) {
  std::fill_n(seen, slots, kEmpty);
  std::size_t placed = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    std::size_t to = home(keys[k]);
    for (std::size_t p = 1; seen[to] != kEmpty && p < kMaxFilterProbes; ++p)
      to = (to + 1) & (slots - 1);
    if (seen[to] != kEmpty) continue;
    seen[to] = static_cast<std::uint32_t>(k);
    ++placed;
  }
  return placed;
}

}  // namespace

void startBatch(RepeatFilter& filter) {
  filter.filtering = filter.skip == 0;
  if (filter.skip != 0) --filter.skip;
  filter.bits = 0;
  filter.remembered = 0;
  filter.unremembered = 0;
  filter.taken = 0;
}

void dropRepeatsOfStep(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& hashes,
                       std::vector<std::uint32_t>& places, RepeatFilter& filter,
                       const KeyHash& hash) {
  constexpr unsigned kFirstBits = 12;
  // Locals the compiler keeps in registers, where the stores below might
  // alias the vectors and the hash.
  const KeyHash keyHash = hash;
  const std::size_t from = hashes.size();
  const std::size_t n = keys.size();
  filter.taken += n - from;
  hashes.resize(n);
  std::uint64_t* const keyAt = keys.data();
  std::uint64_t* const hashAt = hashes.data();
  if (!filter.filtering) {
    for (std::size_t i = from; i < n; ++i) hashAt[i] = keyHash(keyAt[i]);
    return;
  }
  const std::uint64_t multiplier = keyHash.multiplier();
  std::uint32_t* const placeAt = places.data();
  if (filter.bits == 0) {
    // Sized for the first step, within the first caches.
    filter.bits = 4;
    while (3 * (std::size_t{1} << filter.bits) < 4 * (n - from) && filter.bits < kFirstBits)
      ++filter.bits;
    const std::size_t slots = std::size_t{1} << filter.bits;
    if (filter.seen.size() < slots) filter.seen.resize(slots);
    std::fill_n(filter.seen.data(), slots, kEmpty);
  }
  unsigned bits = filter.bits;
  std::size_t slots = std::size_t{1} << bits;
  std::uint32_t* seenAt = filter.seen.data();
  auto home = [&](std::uint64_t key) {
    return static_cast<std::size_t>((key * multiplier) >> (64 - bits));
  };
  std::size_t kept = from;
  std::size_t remembered = filter.remembered;
  std::size_t unremembered = 0;
  for (std::size_t i = from; i < n; ++i) {
    const std::uint64_t key = keyAt[i];
    std::size_t at = home(key);
    bool repeat = false;
    for (std::size_t probes = 1;; ++probes) {
      const std::uint32_t s = seenAt[at];
      if (s == kEmpty) {
        seenAt[at] = static_cast<std::uint32_t>(kept);
        ++remembered;
        break;
      }
      if (keyAt[s] == key) {
        repeat = true;
        break;
      }
      if (probes == kMaxFilterProbes) {
        ++unremembered;
        break;
      }
      at = (at + 1) & (slots - 1);
    }
    if (repeat) continue;
    keyAt[kept] = key;
    hashAt[kept] = keyHash(key);
    placeAt[kept] = placeAt[i];
    ++kept;
    if (4 * remembered <= 3 * slots) continue;
    // Three quarters full: twice the slots, each key kept so far (all
    // different, or repeats of one kept without being remembered) in its
    // new place where it finds one near its home.
    ++bits;
    slots *= 2;
    if (filter.seen.size() < slots) filter.seen.resize(slots);
    seenAt = filter.seen.data();
    remembered = placeAgain(keyAt, kept, seenAt, slots, home);
  }
  filter.bits = bits;
  filter.remembered = remembered;
  filter.unremembered += unremembered;
  keys.resize(kept);
  hashes.resize(kept);
  places.resize(kept);
}

bool endBatch(RepeatFilter& filter, std::size_t kept) {
  if (!filter.filtering) return false;
  const std::size_t dropped = filter.taken - kept;
  if (dropped * RepeatFilter::kFewRepeats < filter.taken)
    filter.skip = RepeatFilter::kSkippedBatches;
  return true;
}

}  // namespace netsift
