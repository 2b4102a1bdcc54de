#include "extract/sets/batch_repeats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/sets/entry_sets_test_util.h"

namespace netsift {
namespace {

struct Keys {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> places;
};

// `n` keys (low four bits clear, as keys are), each repeated `times` times
// in a row, from `first` on.
Keys keysOf(std::uint64_t first, std::size_t n, std::size_t times) {
  Keys k;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = 0; t < times; ++t) {
      k.places.push_back(static_cast<std::uint32_t>(k.keys.size()));
      k.keys.push_back((first + i) << 4);
    }
  }
  return k;
}

// A whole batch as one step, filtered or only hashed as startBatch()
// decides; true where it was filtered.
bool dropRepeatsWhereMany(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& hashes,
                          std::vector<std::uint32_t>& places, RepeatFilter& filter,
                          const KeyHash& hash) {
  startBatch(filter);
  hashes.clear();
  dropRepeatsOfStep(keys, hashes, places, filter, hash);
  return endBatch(filter, keys.size());
}

// After a batch of distinct keys the filter lets the next kSkippedBatches
// batches through whole, hashed, repeats and all; then it filters again,
// and goes on filtering while it finds repeats.
TEST(BatchRepeats, SkipsTheFilterAfterFewRepeatsAndTriesAgain) {
  const KeyHash hash = testing::testKeyHash();
  RepeatFilter filter;
  Keys distinct = keysOf(1, 5000, 1);
  EXPECT_TRUE(dropRepeatsWhereMany(distinct.keys, distinct.hashes, distinct.places, filter, hash));
  EXPECT_EQ(distinct.keys.size(), 5000u);
  for (std::size_t b = 0; b < RepeatFilter::kSkippedBatches; ++b) {
    Keys repeated = keysOf(100000 * (b + 1), 1000, 3);
    const Keys before = repeated;
    EXPECT_FALSE(
        dropRepeatsWhereMany(repeated.keys, repeated.hashes, repeated.places, filter, hash));
    ASSERT_EQ(repeated.keys, before.keys) << "batch " << b;
    ASSERT_EQ(repeated.places, before.places) << "batch " << b;
    ASSERT_EQ(repeated.hashes.size(), repeated.keys.size());
    for (std::size_t i = 0; i < repeated.keys.size(); ++i)
      ASSERT_EQ(repeated.hashes[i], hash(repeated.keys[i])) << "batch " << b << ", key " << i;
  }
  for (int b = 0; b < 3; ++b) {
    Keys repeated = keysOf(7000000, 1000, 3);
    EXPECT_TRUE(dropRepeatsWhereMany(repeated.keys, repeated.hashes, repeated.places, filter, hash))
        << "batch " << b;
    ASSERT_EQ(repeated.keys.size(), 1000u);
    for (std::size_t i = 0; i < repeated.keys.size(); ++i) {
      ASSERT_EQ(repeated.places[i], 3 * i);
      ASSERT_EQ(repeated.hashes[i], hash(repeated.keys[i]));
    }
  }
}

// A batch fed a step at a time keeps what it keeps fed whole: a key whose
// first came steps before is dropped, across the table's doublings.
TEST(BatchRepeats, StepsKeepWhatTheWholeBatchKeeps) {
  const KeyHash hash = testing::testKeyHash();
  Keys whole;
  for (std::uint32_t i = 0; i < 30000; ++i) {
    whole.keys.push_back(((i * 7919u) % 6000u + 1) << 4);
    whole.places.push_back(i);
  }
  Keys expected = whole;
  RepeatFilter wholeFilter;
  ASSERT_TRUE(
      dropRepeatsWhereMany(expected.keys, expected.hashes, expected.places, wholeFilter, hash));
  ASSERT_EQ(expected.keys.size(), 6000u);
  for (const std::size_t step : {1, 1000, 4096}) {
    RepeatFilter filter;
    Keys stepped;
    startBatch(filter);
    for (std::size_t from = 0; from < whole.keys.size(); from += step) {
      const std::size_t to = std::min(from + step, whole.keys.size());
      for (std::size_t i = from; i < to; ++i) {
        stepped.keys.push_back(whole.keys[i]);
        stepped.places.push_back(whole.places[i]);
      }
      dropRepeatsOfStep(stepped.keys, stepped.hashes, stepped.places, filter, hash);
    }
    EXPECT_TRUE(endBatch(filter, stepped.keys.size()));
    EXPECT_EQ(stepped.keys, expected.keys) << "steps of " << step;
    EXPECT_EQ(stepped.places, expected.places) << "steps of " << step;
    EXPECT_EQ(stepped.hashes, expected.hashes) << "steps of " << step;
  }
}

}  // namespace
}  // namespace netsift
