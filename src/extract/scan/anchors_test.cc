#include "extract/scan/anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>

#include "extract/scan/anchors_reference.h"

namespace netsift {
namespace {

// Three consecutive blocks; the one looked at is the middle one.
struct Window {
  char buf[3 * kAnchorBlock] = {};
  Window() = default;
  // `s` starts with the byte before the middle block.
  explicit Window(std::string_view s) {
    std::memcpy(buf + kAnchorBlock - 1, s.data(),
                std::min<std::size_t>(s.size(), 2 * kAnchorBlock + 1));
  }
  const char* middle() const { return buf + kAnchorBlock; }
  std::uint64_t ipv4() const {
    return ipv4Anchors(classifyIpv4(buf), classifyIpv4(middle()),
                       classifyIpv4(middle() + kAnchorBlock));
  }
  std::uint64_t mac() const {
    return macAnchors(classifyMac(buf), classifyMac(middle()),
                      classifyMac(middle() + kAnchorBlock));
  }
};

TEST(AnchorsTest, Examples) {
  struct Row {
    std::string_view bytes;  // starting with the byte before the block
    std::uint64_t ipv4;
    std::uint64_t mac;
  };
  const Row rows[] = {
      {"x1.2.3.4", 0b10, 0},
      {"1.2.3.4", 0b1, 0},  // the byte before the block counts
      {"x255.255.255.255", 0b1000, 0},
      {"x1.2.3", 0, 0},           // two full stops only
      {"x1.2345.6.7", 0, 0b10},   // too far apart for IPv4, spaced like MAC groups
      {"x1.2..3.4", 0, 0b10},     // not flanked, but its outer dots are
      {"x1.2.3.4.5", 0b1010, 0},  // the dots of 1.2.3.4 and of 2.3.4.5
      {"xaa:bb-cc:dd:ee:ff", 0, 0b100},
      {"xaa:bb-cc:dd:ee", 0, 0},
      {"xaa:bb:cc:dd:ee:ff:00", 0, 0b100100},
      {"xaabb.ccdd.eeff", 0, 0b10000},
      {"xaabb.ccdd", 0, 0},
      {"xaa:bb:cc:dd:ee\xff", 0, 0},
      {"\xff"
       "1.2.3.4"
       "\xd9",
       0b10, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.bytes));
    const Window w(r.bytes);
    EXPECT_EQ(ipv4AnchorsByRule(w.middle()), r.ipv4);
    EXPECT_EQ(macAnchorsByRule(w.middle()), r.mac);
    EXPECT_EQ(w.ipv4(), r.ipv4);
    EXPECT_EQ(w.mac(), r.mac);
  }
}

// The last anchors of a block depend on bytes in the next one.
TEST(AnchorsTest, LooksIntoTheNextBlock) {
  struct Row {
    std::string_view address;
    bool mac;
  };
  const Row rows[] = {
      {"255.255.255.255", false}, {"aa:bb:cc:dd:ee:ff", true}, {"aabb.ccdd.eeff", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.address);
    const std::size_t firstSeparator = r.address.find_first_of(".:");
    // The address starts so that its first separator is the block's last byte.
    std::string bytes(1 + kAnchorBlock - 1 - firstSeparator, 'z');
    bytes.append(r.address);
    Window w(bytes);
    const std::uint64_t last = std::uint64_t{1} << (kAnchorBlock - 1);
    EXPECT_EQ(r.mac ? w.mac() : w.ipv4(), last);
    // Spoil the byte after its last separator: no anchor.
    w.buf[kAnchorBlock - 1 + bytes.size() - r.address.size() + r.address.find_last_of(".:") + 1] =
        'z';
    EXPECT_EQ(r.mac ? w.mac() : w.ipv4(), 0u);
  }
}

TEST(AnchorsTest, MasksAgreeWithRules) {
  const std::string_view alphabet = "0123456789abcdefABCDEFgG.:-.:-.\n \x80\xff\x2f\x3a\x40\x60";
  std::mt19937 rng(7);
  std::uint64_t seen = 0;
  for (int round = 0; round < 100000; ++round) {
    // Mostly digits and dots, or mostly hex and separators, so that anchors are common.
    const std::string_view pool = round % 3 == 0   ? std::string_view("0123456789..")
                                  : round % 3 == 1 ? std::string_view("0a1B2c:-:-.")
                                                   : alphabet;
    Window w;
    for (char& c : w.buf) {
      c = rng() % 16 == 0 ? static_cast<char>(rng()) : pool[rng() % pool.size()];
    }
    const std::uint64_t ipv4 = ipv4AnchorsByRule(w.middle());
    const std::uint64_t mac = macAnchorsByRule(w.middle());
    ASSERT_EQ(w.ipv4(), ipv4) << round;
    ASSERT_EQ(w.mac(), mac) << round;
    seen |= ipv4 | mac;
    for (const char* block : {w.middle() - kAnchorBlock, w.middle(), w.middle() + kAnchorBlock}) {
      const Ipv4Classes a = classifyIpv4(block);
      const Ipv4Classes b = classifyIpv4Scalar(block);
      ASSERT_EQ(a.dots, b.dots);
      ASSERT_EQ(a.digits, b.digits);
      const MacClasses c = classifyMac(block);
      const MacClasses d = classifyMacScalar(block);
      ASSERT_EQ(c.dots, d.dots);
      ASSERT_EQ(c.pairSeparators, d.pairSeparators);
      ASSERT_EQ(c.hexDigits, d.hexDigits);
    }
  }
  EXPECT_EQ(seen, ~std::uint64_t{0});  // every bit position was exercised
}

}  // namespace
}  // namespace netsift
