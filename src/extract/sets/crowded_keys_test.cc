// The tables' bound on probes against keys made to crowd them: texts whose
// hashes under the tests' seed (as if it had leaked) fall in one table and
// one stretch of its buckets, in the batch filter's one home, or in one
// shard of the counts. Each set must still give what a plain reference
// gives, its tables must have reacted (placed their keys again, passed
// them on, let them through) and no key may lie further from its home
// than a lookup looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "extract/sets/batch_repeats.h"
#include "extract/sets/crowded_keys_test_util.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/first_seen.h"
#include "extract/sets/key_table.h"

namespace netsift {
namespace {

using testing::crowdedTexts;
using testing::expectedFirsts;
using testing::filterCrowdedTexts;
using testing::linesOf;
using testing::testKeyHash;

constexpr std::uint64_t kHomeTop2 = 0x00C0000000000000u;  // the top two bits of a home
constexpr std::uint64_t kHomeTop4 = 0x00F0000000000000u;
constexpr std::uint64_t kHomeTop6 = 0x00FC000000000000u;
constexpr std::uint64_t kHomeTop8 = 0x00FF000000000000u;

std::vector<std::uint64_t> keysOf(Mode mode, const std::vector<std::string>& texts) {
  std::vector<std::uint64_t> keys;
  for (const std::string& t : texts) {
    std::uint64_t key = 0;
    EXPECT_TRUE(entryKey(mode, t, &key)) << t;
    keys.push_back(key);
  }
  return keys;
}

// A table of crowded keys: inserts that find no room say so and change
// nothing; insertSpreading() places them all; every key lies within the
// bound, and removing any of them, in any order, leaves the others found.
TEST(CrowdedKeys, KeyTableSpreadsAndRemovesExactly) {
  const KeyHash hash = testKeyHash();
  for (const Mode mode : {Mode::kIpv4, Mode::kMac}) {
    const std::vector<std::uint64_t> keys =
        keysOf(mode, crowdedTexts(mode, hash, kHomeTop8, 0, 3000));
    for (const auto arrays : {KeyTable::Arrays::kLarge, KeyTable::Arrays::kHeap}) {
      KeyTable table(true, hash, arrays);
      bool sawNoSlot = false;
      for (const std::uint64_t key : keys) {
        bool added = false;
        const std::size_t before = table.size();
        std::size_t slot = table.insert(key, hash(key), &added);
        if (slot == KeyTable::kNoSlot) {
          sawNoSlot = true;
          ASSERT_EQ(table.size(), before);
          slot = table.insertSpreading(key, hash(key), &added);
        }
        ASSERT_TRUE(added);
        table.countAt(slot) = static_cast<std::uint16_t>(key >> 4);
      }
      EXPECT_TRUE(sawNoSlot);
      EXPECT_GT(table.overflows(), 0u);
      EXPECT_LE(table.longestProbe(), KeyTable::kMaxProbeBuckets);
      std::vector<std::uint64_t> order = keys;
      std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
      const std::size_t half = order.size() / 2;
      for (std::size_t i = 0; i < half; ++i) table.remove(order[i], hash(order[i]));
      ASSERT_EQ(table.size(), order.size() - half);
      EXPECT_LE(table.longestProbe(), KeyTable::kMaxProbeBuckets);
      for (std::size_t i = half; i < order.size(); ++i) {
        bool added = true;
        const std::size_t slot = table.insert(order[i], hash(order[i]), &added);
        ASSERT_NE(slot, KeyTable::kNoSlot);
        ASSERT_FALSE(added);
        ASSERT_EQ(table.countAt(slot), static_cast<std::uint16_t>(order[i] >> 4));
      }
      for (std::size_t i = 0; i < half; ++i) {
        bool added = false;
        (void)table.insertSpreading(order[i], hash(order[i]), &added);
        ASSERT_TRUE(added) << "a removed key was still found";
      }
    }
  }
}

// The batch filter: keys that share one home are kept, first occurrences
// in order, some of them without being remembered.
TEST(CrowdedKeys, BatchFilterLetsKeysThrough) {
  const KeyHash hash = testKeyHash();
  for (const Mode mode : {Mode::kIpv4, Mode::kMac}) {
    const std::vector<std::uint64_t> distinct =
        keysOf(mode, filterCrowdedTexts(mode, hash, 8, 2000));
    std::vector<std::uint64_t> keys = distinct;
    keys.insert(keys.end(), distinct.begin(), distinct.end());
    std::vector<std::uint32_t> places(keys.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint64_t> hashes;
    RepeatFilter filter;  // a new one filters its first batch
    startBatch(filter);
    ASSERT_TRUE(filter.filtering);
    dropRepeatsOfStep(keys, hashes, places, filter, hash);
    EXPECT_GT(filter.unremembered, 0u);
    ASSERT_EQ(hashes.size(), keys.size());
    std::unordered_set<std::uint64_t> firsts;
    std::vector<std::uint64_t> firstKeys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(hashes[i], hash(keys[i]));
      // A repeat let through keeps its own place, after its first.
      if (firsts.insert(keys[i]).second) {
        firstKeys.push_back(keys[i]);
        ASSERT_EQ(places[i], firstKeys.size() - 1);
      }
    }
    EXPECT_EQ(firstKeys, distinct);
  }
}

std::string sortedCounts(const std::vector<std::string>& texts, bool once) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& t : texts) ++counts[t];
  std::string out;
  for (const auto& [t, n] : counts) {
    for (std::size_t i = 0; i < (once ? 1 : n); ++i) out += t + '\n';
  }
  return out;
}

enum class Set { kFirstSeen, kCounts };

// The fields in the order a case reads best, not the tightest.
struct Attack {  // NOLINT(clang-analyzer-optin.performance.Padding)
  const char* name;
  Set set;
  // Texts that crowd, and how often each comes, round after round.
  std::vector<std::string> (*texts)(Mode mode);
  std::size_t rounds;
  std::size_t localKeys;  // for the counts
  bool tablesReact;       // the crowding reaches the tables, not only the filter
};

const Attack kAttacks[] = {
    {"one table of -u and a quarter of its homes", Set::kFirstSeen,
     [](Mode mode) {
       return crowdedTexts(mode, testKeyHash(), (FirstSeen::kShards - 1) | kHomeTop2, 0, 1500);
     },
     2, 0, true},
    {"the batch filter's one home", Set::kFirstSeen,
     [](Mode mode) { return filterCrowdedTexts(mode, testKeyHash(), 8, 3000); }, 2, 0, false},
    {"one 8-bit top of the hash and a sixteenth of its homes, repeated", Set::kCounts,
     [](Mode mode) {
       return crowdedTexts(mode, testKeyHash(), 0xFF00000000000000u | kHomeTop4, 0, 1500);
     },
     10, 64, false},
    {"a sixty-fourth of the homes of a thread's table of counts", Set::kCounts,
     [](Mode mode) { return crowdedTexts(mode, testKeyHash(), kHomeTop6, 0, 3000); }, 3,
     EntryCounts::kLocalKeys, true},
};

TEST(CrowdedKeys, SetsStayExactAndReact) {
  for (const Attack& attack : kAttacks) {
    for (const Mode mode : {Mode::kIpv4, Mode::kMac}) {
      const std::vector<std::string> distinct = attack.texts(mode);
      std::vector<std::string> texts;
      for (std::size_t r = 0; r < attack.rounds; ++r)
        texts.insert(texts.end(), distinct.begin(), distinct.end());
      const std::string lines = linesOf(texts);
      const std::string name = std::string(attack.name) + (mode == Mode::kMac ? ", mac" : "");
      for (const std::size_t threads : {1, 3}) {
        if (attack.set == Set::kFirstSeen) {
          FirstSeen seen(mode, testKeyHash(), threads);
          std::string kept;
          seen.keepNew(lines, kept);
          EXPECT_EQ(kept, expectedFirsts(texts)) << name;
          EXPECT_LE(seen.longestProbe(), KeyTable::kMaxProbeBuckets) << name;
          if (attack.tablesReact) {
            EXPECT_GT(seen.overflows(), 0u) << name;
          }
          continue;
        }
        for (const bool once : {false, true}) {
          EntryCounts counts(mode, testKeyHash(), threads, {.localKeys = attack.localKeys});
          // A batch a round, as a file's pieces come.
          for (std::size_t r = 0; r < attack.rounds; ++r) counts.add(linesOf(distinct));
          if (attack.tablesReact) {
            EXPECT_GT(counts.overflows(), 0u) << name;
          }
          std::string printed;
          counts.forEachSortedRun([&](std::string_view run) { printed += run; }, once);
          EXPECT_EQ(printed, sortedCounts(texts, once)) << name << (once ? ", once" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace netsift
