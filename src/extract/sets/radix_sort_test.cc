#include "extract/sets/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace netsift {
namespace {

std::uint64_t nextRandom(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  return state;
}

// Words sorted by bits 4 to 63, the low four bits carried with each word
// and never compared: short and long lists, keys that differ in one byte
// only (its passes alone count), keys that differ only in the low bits.
TEST(RadixSort, SortsByTheKeyAboveItsLowBits) {
  struct Case {
    const char* name;
    std::size_t n;
    std::uint64_t keyMask;  // the key bits that vary
  };
  const Case cases[] = {
      {"few", 200, ~std::uint64_t{0xf}},
      {"many", 5000, ~std::uint64_t{0xf}},
      {"one byte varies", 5000, 0x0000'ff00'0000'0000},
      {"top and bottom bytes vary", 5000, 0xff00'0000'0000'0ff0},
      {"only the low bits vary", 5000, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t state = c.n;
    std::vector<std::uint64_t> words(c.n);
    for (std::uint64_t& w : words) {
      const std::uint64_t r = nextRandom(state);
      w = (r & c.keyMask) | 0x1230'0000'0000'0000 | (r >> 60);
    }
    std::vector<std::uint64_t> want = words;
    std::stable_sort(want.begin(), want.end(),
                     [](std::uint64_t a, std::uint64_t b) { return (a >> 4) < (b >> 4); });
    std::vector<std::uint64_t> scratch(c.n);
    sortByKey(words.data(), scratch.data(), c.n);
    if (c.n > 256) {
      EXPECT_EQ(words, want) << c.name;  // the passes are stable
    } else {
      std::vector<std::uint64_t> got = words;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << c.name;
      EXPECT_TRUE(std::is_sorted(words.begin(), words.end(), [](std::uint64_t a, std::uint64_t b) {
        return (a >> 4) < (b >> 4);
      })) << c.name;
    }
  }
}

// Items with a `key` member sort by it, the rest carried along.
TEST(RadixSort, SortsItemsByTheirKey) {
  struct Item {
    std::uint64_t key;
    std::uint64_t payload;
  };
  std::uint64_t state = 7;
  std::vector<Item> items(3000);
  for (Item& item : items) {
    item.key = nextRandom(state) & ~std::uint64_t{0xf};
    item.payload = item.key * 3;
  }
  std::vector<Item> scratch(items.size());
  sortByKey(items.data(), scratch.data(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].payload, items[i].key * 3);
    if (i != 0) {
      EXPECT_LE(items[i - 1].key, items[i].key);
    }
  }
}

}  // namespace
}  // namespace netsift
