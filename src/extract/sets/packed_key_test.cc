#include "extract/sets/packed_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace netsift {
namespace {

std::string unpacked(std::uint64_t key) {
  char text[kUnpackRoom];
  return {text, unpackKey(key, text)};
}

// Texts that pack, and those that do not.
TEST(PackedKey, PacksTheAlphabetUpToFifteenBytes) {
  struct Case {
    std::string text;
    bool packs;
  };
  const Case cases[] = {
      {"", true},
      {"1", true},
      {"1.2", true},
      {"10.0.0.1", true},
      {"192.168.100.200", true},  // 15 bytes, the longest
      {"192.168.100.2001", false},
      {"./:;<", true},  // the ends of the alphabet
      {"1-2", false},   // 0x2d, just below
      {"1=2", false},   // 0x3d, just above
      {"a", false},
      {std::string("1\0", 2), false},
      {"1.2\xae", false},  // 0x2e with the high bit
      {"12345678\xbc", false},
      {"aa:bb:cc:dd:ee:ff", false},
  };
  for (const Case& c : cases) {
    std::uint64_t key = 0;
    EXPECT_EQ(packKey(c.text, &key), c.packs) << c.text;
    if (c.packs) {
      EXPECT_EQ(unpacked(key), c.text);
      EXPECT_EQ(key & 0xf, 0u);
    }
  }
  std::uint64_t key = 0;
  ASSERT_TRUE(packKey("1.2", &key));
  EXPECT_EQ(key, 0x4150'0000'0000'0000u);
}

// Keys order as their texts do byte-wise, prefixes first, and are equal
// only for equal texts: every text of up to three bytes, and addresses.
TEST(PackedKey, KeysOrderAsTheTexts) {
  std::vector<std::string> texts = {"",         "1.1.1.10", "1.1.1.2",
                                    "10.0.0.1", "9.9.9.9",  "255.255.255.255",
                                    "1.1.1.1",  "1.1.1.1.", "<<<<<<<<<<<<<<<"};
  const std::string alphabet = "./0123456789:;<";
  for (char a : alphabet) {
    texts.emplace_back(1, a);
    for (char b : alphabet) {
      texts.push_back(std::string{a, b});
      for (char c : {'.', '5', '<'}) texts.push_back(std::string{a, b, c});
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> keyed;
  for (const std::string& t : texts) {
    std::uint64_t key = 0;
    ASSERT_TRUE(packKey(t, &key)) << t;
    keyed.emplace_back(key, t);
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    EXPECT_EQ(keyed[i - 1].first < keyed[i].first, keyed[i - 1].second < keyed[i].second)
        << keyed[i - 1].second << " " << keyed[i].second;
    EXPECT_EQ(keyed[i - 1].first == keyed[i].first, keyed[i - 1].second == keyed[i].second);
  }
}

}  // namespace
}  // namespace netsift
