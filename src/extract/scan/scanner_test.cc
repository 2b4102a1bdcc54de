#include "extract/scan/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/scan/block_scanner_test_util.h"
#include "extract/scan/scanner_reference.h"
#include "support/entry_texts.h"

namespace netsift {
namespace {

using testing::scanInBlocks;
using testing::Texts;
using testing::textsOf;
using Views = std::vector<std::string_view>;

struct Case {
  std::string_view input;
  Views expected;
};

const Case kIpv4Cases[] = {
    // The documented examples.
    {"10.0.0.256", {"10.0.0.25"}},
    {"256.1.1.1", {"56.1.1.1"}},
    {"999.1.1.1", {"99.1.1.1"}},
    {"1.2.3.4567", {"1.2.3.45"}},
    {"1.2.3.4.5", {"1.2.3.4"}},
    {"1.2.3.4.5.6.7.8", {"1.2.3.4", "5.6.7.8"}},
    {"300.300.300.300", {}},
    {"192.168.001.010", {"192.168.001.010"}},
    {"a1.2.3.4b", {"1.2.3.4"}},
    {"10.0.0.1:80", {"10.0.0.1"}},
    {"1..2.3.4", {}},
    {"1.2.3", {}},

    // Octet values at the edges of each alternative.
    {"0.0.0.0", {"0.0.0.0"}},
    {"255.255.255.255", {"255.255.255.255"}},
    {"249.250.199.200", {"249.250.199.200"}},
    {"000.00.0.000", {"000.00.0.000"}},
    {"256.256.256.256", {}},
    {"1.2.256.4", {}},
    {"1.256.3.4", {}},
    {"250.1.1.1", {"250.1.1.1"}},

    // The first octet starts late enough to be valid; the last one stops
    // early enough.
    {"2555.1.1.1", {"55.1.1.1"}},
    {"12345.6.7.8", {"45.6.7.8"}},
    {"1255.1.1.1", {"255.1.1.1"}},
    {"1.2.3.256", {"1.2.3.25"}},
    {"255.255.255.2555", {"255.255.255.255"}},
    {"1.2.3.260", {"1.2.3.26"}},
    {"1.2.3.300", {"1.2.3.30"}},
    {"1.2.3.199999", {"1.2.3.199"}},
    {"1.2.3.04", {"1.2.3.04"}},
    // Long middle octets and a short last one, ending right at the end.
    {"255.255.255.25", {"255.255.255.25"}},
    {"1.100.100.10", {"1.100.100.10"}},
    {"100.100.100.1", {"100.100.100.1"}},

    // Resuming right after a match.
    {"1.2.3.4567.8.9.1", {"1.2.3.45", "67.8.9.1"}},
    {"1.2.3.45.6.7.8", {"1.2.3.45"}},
    {"1.2.3.4 1.2.3.4", {"1.2.3.4", "1.2.3.4"}},
    {"1.1.1.1111.1.1.1", {"1.1.1.111", "1.1.1.1"}},

    // No match across a line break, a four-digit inner octet or a missing octet.
    {"1.2.\n3.4", {}},
    {"1.2.3.\n4", {}},
    {"1.2.3333.4", {}},
    {"1.2..4", {}},
    {".1.2.3.4.", {"1.2.3.4"}},

    // Only ASCII digits count.
    {"\xef\xbc\x91.\xef\xbc\x92.\xef\xbc\x93.\xef\xbc\x94", {}},  // full-width 1.2.3.4
    {"\xd9\xa1.\xd9\xa2.\xd9\xa3.\xd9\xa4", {}},                  // Arabic-Indic 1.2.3.4
    {"\xff"
     "1.2.3.4"
     "\xfe",
     {"1.2.3.4"}},
    {"\xc3"
     "10.0.0.1"
     "\x80\x80",
     {"10.0.0.1"}},

    // MAC addresses are not IPv4 addresses.
    {"aa:bb:cc:dd:ee:ff 00-11-22-33-44-55 0011.2233.4455", {}},

    {"", {}},
};

const Case kMacCases[] = {
    // The documented examples.
    {"aa:bb-cc:dd-ee:ff", {"aa:bb-cc:dd-ee:ff"}},
    {"AA-BB-CC-DD-EE-FF", {"AA-BB-CC-DD-EE-FF"}},
    {"aa:bb:cc:dd:ee:ff:11", {"aa:bb:cc:dd:ee:ff"}},
    {"aaa:bb:cc:dd:ee:ff", {"aa:bb:cc:dd:ee:ff"}},
    {"aabb.ccdd.eeff", {"aabb.ccdd.eeff"}},
    {"deadbeef.cafe.babe", {"beef.cafe.babe"}},
    {"aabb.ccdd.eeff.0011", {"aabb.ccdd.eeff"}},
    {"aabbccddeeff", {}},
    {"aa:bb:cc:dd:ee", {}},
    {"aabb:ccdd:eeff", {}},

    // Case and separators are kept as written.
    {"Aa:bB:00:99:fF:Ef", {"Aa:bB:00:99:fF:Ef"}},
    {"AABB.ccdd.EeFf", {"AABB.ccdd.EeFf"}},
    {"aa:bb:cc:dd:ee:ff AA:BB:CC:DD:EE:FF", {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"}},

    // Resuming right after a match, and neighbours that almost fit.
    {"aa:bb:cc:dd:ee:ff:11:22:33:44:55:66", {"aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66"}},
    {"aa:bb:cc:dd:ee:ffff.ffff.ffff", {"aa:bb:cc:dd:ee:ff"}},
    {"aa:aabb.ccdd.eeff", {"aabb.ccdd.eeff"}},
    {"aabb.ccdd.eeffaabb.ccdd.eeff", {"aabb.ccdd.eeff", "aabb.ccdd.eeff"}},
    {"aabb.ccdd.eeff.aabb.ccdd.eeff", {"aabb.ccdd.eeff", "aabb.ccdd.eeff"}},
    {"a:aa:bb:cc:dd:ee:ff", {"aa:bb:cc:dd:ee:ff"}},
    {"aa:bb:cc:dd:ee:fg", {}},
    {"aa:bb:cc:dd:ee:f", {}},
    {"aa.bb.cc.dd.ee.ff", {}},
    {"aa::bb:cc:dd:ee:ff", {}},
    {"aa:bb.cc:dd:ee:ff", {}},
    {"aabb-ccdd-eeff", {}},
    {"aab.bccd.deef", {}},
    {"aa:bb:cc:\ndd:ee:ff", {}},

    // Only ASCII hex digits count.
    {"\xef\xbd\x81\xef\xbd\x81:bb:cc:dd:ee:ff", {}},  // full-width a
    {"\xff"
     "aa:bb:cc:dd:ee:ff"
     "\xfe",
     {"aa:bb:cc:dd:ee:ff"}},
    {"\xe2\x82"
     "aabb.ccdd.eeff"
     "\xc3",
     {"aabb.ccdd.eeff"}},

    // IPv4 addresses are not MAC addresses.
    {"10.0.0.1 192.168.001.010 1.2.3.4", {}},

    {"", {}},
};

// Bytes that can never join an address, to put around each case. A long
// tail takes the matcher's path for addresses far from the end of a block.
const std::string_view kJunk[] = {"", " ", "\n", "x ", "\xff", "\0zz", "                    "};

Texts copies(const Views& v) { return {v.begin(), v.end()}; }

void checkCase(const Case& c, bool mac) {
  for (std::string_view before : kJunk) {
    for (std::string_view after : kJunk) {
      std::string input(before);
      input.append(c.input);
      input.append(after);
      SCOPED_TRACE(::testing::PrintToString(input));
      const Texts expected = copies(c.expected);
      // In a buffer of exactly its size, so that a sanitizer build catches
      // any read past the end.
      const auto exact = std::make_unique<char[]>(input.size());
      std::copy(input.begin(), input.end(), exact.get());
      EXPECT_EQ(textsOf(findAddresses({exact.get(), input.size()}, modeFor(mac))), expected);
      EXPECT_EQ(copies(referenceFindAddresses(input, mac)), expected);
      // One cut at every offset, then a block per byte.
      for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        EXPECT_EQ(textsOf(scanInBlocks(input, modeFor(mac), {cut})), expected) << "cut at " << cut;
      }
      std::vector<std::size_t> everyByte;
      for (std::size_t i = 1; i < input.size(); ++i) everyByte.push_back(i);
      bool tailTooLong = false;
      EXPECT_EQ(textsOf(scanInBlocks(input, modeFor(mac), everyByte, &tailTooLong)), expected);
      EXPECT_FALSE(tailTooLong);
    }
  }
}

TEST(ScannerTest, Ipv4Cases) {
  for (const Case& c : kIpv4Cases) checkCase(c, false);
}

TEST(ScannerTest, MacCases) {
  for (const Case& c : kMacCases) checkCase(c, true);
}

TEST(ScannerTest, RepeatsAreKept) {
  EXPECT_EQ(findAddresses("1.2.3.4 x 1.2.3.4\n1.2.3.4", Mode::kIpv4).size(), 3u);
  EXPECT_EQ(findAddresses("aa:bb:cc:dd:ee:ff aa:bb:cc:dd:ee:ff", Mode::kMac).size(), 2u);
}

// A block shorter than an address window decides nothing unless it is the
// last; a full one hands back at most a window's worth of tail.
TEST(ScannerTest, ResumeOffsets) {
  struct Row {
    std::string_view block;
    bool mac;
    bool atEnd;
    std::size_t resume;
    Views found;
  };
  const Row rows[] = {
      {"1.2.3.4", false, false, 0, {}},
      {"1.2.3.4", false, true, 7, {"1.2.3.4"}},
      {"", false, true, 0, {}},
      {"", true, false, 0, {}},
      // Seventeen bytes: only the start at 0 has its whole window.
      {"1.2.3.4 .........", false, false, 7, {"1.2.3.4"}},
      {"x1.2.3.4 ........", false, false, 1, {}},
      {"aa:bb:cc:dd:ee:ff", true, false, 17, {"aa:bb:cc:dd:ee:ff"}},
      {"aa:bb:cc:dd:ee:ff1", true, false, 17, {"aa:bb:cc:dd:ee:ff"}},
      {"................................", false, false, 16, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.block));
    EntryList out;
    EXPECT_EQ(scanAddresses(r.block, modeFor(r.mac),
                            r.atEnd ? BlockEnd::kInputEnds : BlockEnd::kMoreFollows, out),
              r.resume);
    EXPECT_EQ(textsOf(out), copies(r.found));
  }
}

// Addresses across the 64-byte steps of the anchor search and at the very
// ends of inputs of many lengths.
TEST(ScannerTest, AddressAtEveryOffset) {
  const std::string_view addresses[2] = {"255.1.22.133", "aa:bb:cc:dd:ee:ff"};
  for (bool mac : {false, true}) {
    const std::string_view address = addresses[mac];
    for (std::size_t offset = 0; offset < 200; ++offset) {
      for (std::size_t tail : {0, 1, 63, 64, 65}) {
        std::string input(offset, 'z');
        input.append(address);
        input.append(tail, 'z');
        const EntryList found = findAddresses(input, modeFor(mac));
        ASSERT_EQ(found.size(), 1u) << offset << " " << tail;
        EXPECT_EQ(found[0], address);
      }
    }
  }
}

}  // namespace
}  // namespace netsift
