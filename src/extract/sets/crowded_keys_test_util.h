// Entry texts whose keys crowd one place of a set's tables under a hash
// that is known: what someone who had the run's seed could write into a
// log. For the tests that hold the tables' bound on probes (and the
// benchmarks of it), with the tests' fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "extract/scan/ipv4_text_test_util.h"
#include "extract/scan/scanner.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/entry_sets_test_util.h"
#include "extract/sets/key_hash.h"

namespace netsift::testing {

// A random text of `mode` and its key.
inline std::string randomText(Mode mode, std::uint64_t& state, std::uint64_t* key) {
  if (mode == Mode::kIpv4) {
    std::string text = ipv4Text(static_cast<std::uint32_t>(nextRandom(state) >> 32));
    (void)entryKey(mode, text, key);
    return text;
  }
  *key = (nextRandom(state) % kMacTexts) << 4;
  char text[kEntryTextRoom];
  return {text, entryText(mode, *key, text)};
}

// `n` distinct texts of `mode` whose keys' hashes agree with `value` in
// the bits of `mask`, found by trying random ones.
inline std::vector<std::string> crowdedTexts(Mode mode, const KeyHash& hash, std::uint64_t mask,
                                             std::uint64_t value, std::size_t n,
                                             std::uint64_t state = 1) {
  std::vector<std::string> texts;
  std::unordered_set<std::uint64_t> keys;
  while (texts.size() < n) {
    std::uint64_t key = 0;
    std::string text = randomText(mode, state, &key);
    if ((hash(key) & mask) == (value & mask) && keys.insert(key).second)
      texts.push_back(std::move(text));
  }
  return texts;
}

// `n` distinct texts of `mode` whose keys share the top `bits` bits of
// their product with the hash's multiplier: the home of the batch filter.
inline std::vector<std::string> filterCrowdedTexts(Mode mode, const KeyHash& hash, unsigned bits,
                                                   std::size_t n, std::uint64_t state = 1) {
  std::vector<std::string> texts;
  std::unordered_set<std::uint64_t> keys;
  const std::uint64_t multiplier = hash.multiplier();
  while (texts.size() < n) {
    std::uint64_t key = 0;
    std::string text = randomText(mode, state, &key);
    if (((key * multiplier) >> (64 - bits)) == 0 && keys.insert(key).second)
      texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace netsift::testing
