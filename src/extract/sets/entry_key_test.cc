/*
 * Checks that entry keys survive the trip from text to key and back, and that comparing keys gives
 * the same answer as comparing texts. One test walks a table of accepted and rejected MAC texts.
 * The other collects the keys of fixed and generated texts and compares every pair within a mode,
 * since keys of different modes are not comparable.
 */
#include "extract/sets/entry_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/sets/entry_sets_test_util.h"

namespace netsift {
namespace {

std::string textOf(Mode mode, std::uint64_t key) {
  // entryText() writes no terminating zero, so the string is built from the length it returns.
  char text[kEntryTextRoom];
  return {text, entryText(mode, key, text)};
}

TEST(EntryKey, MacTextsOfBothFormsHaveKeysAndComeBack) {
  struct Case {
    std::string text;
    bool keyed;
  };
  const Case cases[] = {
      {"00:00:00:00:00:00", true},  // the smallest colon text
      {"00-00-00-00-00-00", true},
      {"ff:ff:ff:ff:ff:ff", true},  // the largest text
      {"aA:Bb-0c:D9-e1:F0", true},
      {"0000.0000.0000", true},
      {"ffff.ffff.ffff", true},
      {"09AF.afAF.0000", true},
      {"90:00:00:00:00:00", true},  // a digit and ':' in the third byte
      {"9:00:00:00:00:00", false},
      {"00:00:00:00:00:0", false},
      {"00:00:00:00:00:000", false},
      {"00.00.00.00.00.00", false},
      {"00:00:00:00:00:0g", false},
      {"g0:00:00:00:00:00", false},
      {"00:00:00:00:00;00", false},
      {"0000-0000-0000", false},
      {"0000.0000:0000", false},
      {"000g.0000.0000", false},
      {"00g0.0000.0000", false},
      {"1.2.3.4", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Zero is a real key: "00-00-00-00-00-00" has rank 0. Only the returned bool tells whether a
    // text is keyed.
    std::uint64_t key = 0;
    EXPECT_EQ(entryKey(Mode::kMac, c.text, &key), c.keyed) << c.text;
    if (!c.keyed) continue;
    EXPECT_EQ(textOf(Mode::kMac, key), c.text);
    EXPECT_EQ(key & 0xf, 0u) << c.text;
    EXPECT_NE(key, kNoEntryKey);
  }
}

// Keys order as their texts do, byte-wise, across forms, cases and
// separators; equal keys only for equal texts.
TEST(EntryKey, KeysOrderAsTexts) {
  struct Set {
    Mode mode;
    std::vector<std::string> texts;
  };
  std::vector<Set> sets = {
      {Mode::kMac,
       {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff", "00-11-22-33-44-55", "0011.2233.4455",
        "00:11:22:33:44:55", "0A:00:00:00:00:00", "0a00.0000.0000", "0900.0000.0000",
        "09:00:00:00:00:00", "09-00-00-00-00-00", "0:00"}},
      {Mode::kIpv4,
       {"1.2.3.4", "1.2.3.45", "01.2.3.4", "1.1.1.10", "1.1.1.2", "9.9.9.9", "10.0.0.1"}},
  };
  // A fixed seed, so that a failing list can be made again.
  std::uint64_t state = 1;
  Set random{Mode::kMac, {}};
  for (int i = 0; i < 3000; ++i) {
    random.texts.push_back(testing::macOf(testing::nextRandom(state), testing::nextRandom(state)));
  }
  sets.push_back(random);
  for (const Set& set : sets) {
    std::vector<std::pair<std::uint64_t, std::string>> keyed;
    for (const std::string& t : set.texts) {
      std::uint64_t key = 0;
      // Texts without a key, such as "0:00", drop out here and take no part in the comparisons.
      if (entryKey(set.mode, t, &key)) keyed.emplace_back(key, t);
    }
    for (const auto& [ka, ta] : keyed) {
      EXPECT_EQ(textOf(set.mode, ka), ta);
      for (const auto& [kb, tb] : keyed) {
        // For example, "00-11-22-33-44-55" < "0011.2233.4455" < "00:11:22:33:44:55", because '-' <
        // '1' < ':' in the third byte.
        ASSERT_EQ(ka < kb, ta < tb) << ta << " " << tb;
        ASSERT_EQ(ka == kb, ta == tb) << ta << " " << tb;
      }
    }
  }
}

}  // namespace
}  // namespace netsift
