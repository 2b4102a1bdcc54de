#include "extract/anchors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string_view>

namespace netsift {
namespace {

// 64 bytes at buf + 1, with the byte before and after them around.
struct Window {
  char buf[kAnchorBlock + 2] = {};
  explicit Window(std::string_view s) { std::memcpy(buf, s.data(), std::min(s.size(), sizeof buf)); }
  const char* at() const { return buf + 1; }
};

TEST(AnchorsTest, Examples) {
  struct Row {
    std::string_view bytes;  // starting with the byte before the block
    std::uint64_t ipv4;
    std::uint64_t mac;
  };
  const Row rows[] = {
      {"x1.2", 0b10, 0b10},
      {"1.2", 0b1, 0b1},        // the byte before the block counts
      {"a.b:c-d", 0, 0b10101},  // not digits around, but hex
      {"1..2", 0, 0},
      {"g:h", 0, 0},
      {"\xff" "1.2\xd9" ".\xa1", 0b10, 0b10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.bytes));
    const Window w(r.bytes);
    EXPECT_EQ(ipv4AnchorsPortable(w.at()), r.ipv4);
    EXPECT_EQ(macAnchorsPortable(w.at()), r.mac);
    EXPECT_EQ(ipv4Anchors(w.at()), r.ipv4);
    EXPECT_EQ(macAnchors(w.at()), r.mac);
  }
  // The byte after the block counts too.
  std::string edge(kAnchorBlock + 2, 'z');
  edge[kAnchorBlock - 1] = '1';
  edge[kAnchorBlock] = '.';
  edge[kAnchorBlock + 1] = '2';
  const Window w(edge);
  EXPECT_EQ(ipv4Anchors(w.at()), std::uint64_t{1} << (kAnchorBlock - 1));
  EXPECT_EQ(macAnchors(w.at()), std::uint64_t{1} << (kAnchorBlock - 1));
}

TEST(AnchorsTest, TargetVersionAgreesWithPortable) {
  const std::string_view alphabet = "0123456789abcdefABCDEFgG.:-.:-\n \x80\xff\x2f\x3a\x40\x60";
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    char buf[kAnchorBlock + 2];
    for (char& c : buf) {
      c = rng() % 8 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    }
    ASSERT_EQ(ipv4Anchors(buf + 1), ipv4AnchorsPortable(buf + 1)) << round;
    ASSERT_EQ(macAnchors(buf + 1), macAnchorsPortable(buf + 1)) << round;
  }
}

}  // namespace
}  // namespace netsift
