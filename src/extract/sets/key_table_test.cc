#include "extract/sets/key_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "extract/sets/entry_sets_test_util.h"

namespace netsift {
namespace {

// Keys as the sets make them: the low four bits clear.
std::vector<std::uint64_t> randomKeys(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint64_t> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(testing::nextRandom(seed) << 4);
  return keys;
}

// Tables grown in two steps (arrays made by growthFor(), keys moved by
// grow()) hold every key and count they held, find each key in one slot,
// and add none twice; heap tables grow by kGrowth alone, large ones by huge
// pages too, and a table with room needs no growth. Past 2 MiB of slots, so
// that the huge page rule applies to the large tables.
TEST(KeyTable, GrowsInTwoStepsKeepingEveryKeyAndCount) {
  struct Case {
    const char* name;
    KeyTable::Arrays arrays;
    bool counted;
  };
  const Case cases[] = {
      {"large", KeyTable::Arrays::kLarge, false},
      {"large, counted", KeyTable::Arrays::kLarge, true},
      {"heap", KeyTable::Arrays::kHeap, false},
      {"heap, counted", KeyTable::Arrays::kHeap, true},
  };
  const std::vector<std::uint64_t> keys = randomKeys(400000, 7);
  const KeyHash hash = testing::testKeyHash();
  for (const Case& c : cases) {
    KeyTable table(c.counted, hash, c.arrays);
    RetiredArrays retired;
    std::unordered_map<std::uint64_t, std::uint16_t> counts;
    std::size_t batch = 1;
    for (std::size_t from = 0; from < keys.size(); from += batch, batch = batch * 3 + 1) {
      const std::size_t to = std::min(keys.size(), from + batch);
      const std::size_t before = table.capacity();
      KeyTable::Growth growth = table.growthFor(to - from);
      if (growth.buckets == 0) {
        EXPECT_LE(static_cast<double>(table.size() + (to - from)),
                  static_cast<double>(table.capacity()) * KeyTable::kMaxLoad)
            << c.name;
      }
      table.grow(std::move(growth), &retired);
      if (c.arrays == KeyTable::Arrays::kHeap) {
        // Whole kGrowth steps from the first buckets, never rounded up to a
        // page.
        std::size_t buckets = before / KeyTable::kBucketSlots;
        while (buckets * KeyTable::kBucketSlots < table.capacity()) {
          buckets =
              buckets == 0
                  ? KeyTable::kFirstBuckets
                  : static_cast<std::size_t>(static_cast<double>(buckets) * KeyTable::kGrowth);
        }
        EXPECT_EQ(buckets * KeyTable::kBucketSlots, table.capacity()) << c.name;
      }
      const std::size_t capacity = table.capacity();
      for (std::size_t i = from; i < to; ++i) {
        bool added = false;
        const std::size_t slot = table.insert(keys[i], hash(keys[i]), &added);
        ASSERT_TRUE(added) << c.name;
        if (c.counted) {
          table.countAt(slot) = static_cast<std::uint16_t>(i);
          counts[keys[i]] = static_cast<std::uint16_t>(i);
        }
      }
      EXPECT_EQ(table.capacity(), capacity) << c.name << ": grew while inserting";
    }
    retired.release();
    ASSERT_EQ(table.size(), keys.size()) << c.name;
    EXPECT_GT(table.bytes(), kHugePageSize) << c.name;
    for (const std::uint64_t key : keys) {
      bool added = true;
      const std::size_t slot = table.insert(key, hash(key), &added);
      ASSERT_FALSE(added) << c.name;
      ASSERT_EQ(table.keyAt(slot), key) << c.name;
      if (c.counted) {
        ASSERT_EQ(table.countAt(slot), counts[key]) << c.name;
      }
    }
    EXPECT_EQ(table.size(), keys.size()) << c.name;
  }
}

}  // namespace
}  // namespace netsift
