#include "extract/scan/block_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "extract/scan/block_scanner_test_util.h"
#include "extract/scan/byte_class.h"
#include "support/entry_texts.h"

namespace netsift {
namespace {

using testing::printedOf;
using testing::scanInBlocks;
using testing::textsOf;

std::string mixedText() {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "x 10.0.0." + std::to_string(i % 41) +
            " aa:bb:cc:dd:ee:" + std::to_string(10 + i % 29) + " 1.2.3.4" +
            (i % 3 == 0 ? "\n" : ".5 ");
  }
  return text;
}

// Pieces cut after cut bytes, each scanned by a scanner of its own that is
// drained and used again, give the entries of one scan, in either form.
TEST(BlockScanner, PiecesCutAfterCutBytesGiveTheEntriesOfOneScan) {
  const std::string text = mixedText();
  for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
    bool (*isCut)(char) = mode == Mode::kMac ? isMacCut : isIpv4Cut;
    const std::string whole = printedOf(findAddresses(text, mode));
    ASSERT_GT(whole.size(), 1000u);
    for (const EntryList::Form form : {EntryList::Form::kIndexed, EntryList::Form::kTextsOnly}) {
      for (std::size_t pieceSize : {1, 7, 100, 5000}) {
        BlockScanner piece(mode, form);
        std::string got;
        std::size_t from = 0;
        while (from < text.size()) {
          std::size_t to = std::min(text.size(), from + pieceSize);
          while (to < text.size() && !isCut(text[to - 1])) ++to;
          // Blocks of 5 bytes: shorter than an address.
          for (std::size_t b = from; b < to; b += 5)
            piece.consume(text.substr(b, std::min<std::size_t>(5, to - b)));
          piece.finish();
          piece.drain([&got](std::string_view run) { got.append(run); });
          piece.reset();
          from = to;
        }
        EXPECT_EQ(got, whole) << pieceSize;
      }
    }
  }
}

// Flushing what is decided after any block changes no entry.
TEST(BlockScanner, FlushingWhatIsDecidedChangesNoEntry) {
  const std::string text = mixedText() + "1.2.3.4.5.6.7.8 aa:bb:cc:dd:ee:ff:11 10.0.0.256";
  for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
    const std::vector<std::string> whole = textsOf(findAddresses(text, mode));
    for (std::size_t step : {1, 3, 17, 40, 999}) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = step; at < text.size(); at += step) cuts.push_back(at);
      EXPECT_EQ(textsOf(scanInBlocks(text, mode, cuts, nullptr, EntryList::Form::kIndexed, true)),
                whole)
          << step;
    }
  }
}

// What a flush finds at once: every entry that no later byte can change,
// whether a cut byte, another byte or its own last byte decided it, and
// none that the next bytes could still lengthen or make; the same whether
// the bytes came at once or one by one, each followed by a flush.
TEST(BlockScanner, AFlushFindsEveryDecidedEntry) {
  struct Case {
    Mode mode;
    std::string_view bytes;
    std::vector<std::string> now;  // after consume() and flushDecided()
  };
  const Case cases[] = {
      {Mode::kIpv4, "a 10.0.0.1\n", {"10.0.0.1"}},
      {Mode::kIpv4, "a 10.0.0.1", {}},  // "10.0.0.12" may follow
      {Mode::kIpv4, "10.0.0.1 2.2.2.2", {"10.0.0.1"}},
      {Mode::kIpv4, "1.2.3.4.5.6.7.8 ", {"1.2.3.4", "5.6.7.8"}},
      {Mode::kIpv4, "x 10.0.0.", {}},
      {Mode::kIpv4, "from 10.0.0.1.", {"10.0.0.1"}},  // by the full stop
      {Mode::kIpv4, "x 1.2.3.4..", {"1.2.3.4"}},
      {Mode::kIpv4, "1.2.3.4.5.6.7.8", {"1.2.3.4"}},  // "5.6.7.89" may follow
      {Mode::kIpv4, "x 1.2.3.256", {"1.2.3.25"}},     // by the third digit
      {Mode::kIpv4, "x 1.2.3.456", {"1.2.3.45"}},
      {Mode::kIpv4, "x 1.2.3.45", {"1.2.3.45"}},  // no "45x" is an octet
      {Mode::kIpv4, "x 1.2.3.26", {"1.2.3.26"}},
      {Mode::kIpv4, "x 1.2.3.25", {}},  // "1.2.3.255" may follow
      {Mode::kIpv4, "x 1.2.3.19", {}},
      {Mode::kIpv4, "x 1.2.3.0", {}},             // "1.2.3.00" may follow
      {Mode::kIpv4, "1.2.3.255", {"1.2.3.255"}},  // three digits
      {Mode::kIpv4, "1.2.3.001", {"1.2.3.001"}},
      {Mode::kIpv4, "9.1.2.3.45", {"9.1.2.3"}},  // "45.x.x.x" may follow
      {Mode::kIpv4, "1234.1.2.3", {}},           // "34.1.2.3" may grow
      {Mode::kIpv4, "256.1.2.3 ", {"56.1.2.3"}},
      {Mode::kMac, "aa:bb:cc:dd:ee:ff\n", {"aa:bb:cc:dd:ee:ff"}},
      {Mode::kMac, "x aa:bb:cc:dd:ee:ff", {"aa:bb:cc:dd:ee:ff"}},  // none is longer
      {Mode::kMac, "x aabb.ccdd.eeff", {"aabb.ccdd.eeff"}},
      {Mode::kMac, "m aabb.ccdd.eeff.", {"aabb.ccdd.eeff"}},
      {Mode::kMac, "m aa:bb:cc:dd:ee:ff:", {"aa:bb:cc:dd:ee:ff"}},
      {Mode::kMac, "aaa:bb-cc:dd:ee:ff", {"aa:bb-cc:dd:ee:ff"}},
      {Mode::kMac, "deadbeef.cafe.babe", {"beef.cafe.babe"}},
      {Mode::kMac, "x aabb.ccdd.eef", {}},
      {Mode::kMac, "x aa:bb:cc:dd:ee:f", {}},
      {Mode::kMac, "aabb.ccdd.eeff.0011.2233", {"aabb.ccdd.eeff"}},
  };
  for (const Case& c : cases) {
    BlockScanner whole(c.mode);
    whole.consume(c.bytes);
    whole.flushDecided();
    EXPECT_EQ(textsOf(whole.entries()), c.now) << c.bytes;
    BlockScanner byByte(c.mode);
    for (const char b : c.bytes) {
      byByte.consume({&b, 1});
      byByte.flushDecided();
    }
    EXPECT_EQ(textsOf(byByte.entries()), c.now) << c.bytes << " byte by byte";
  }
}

// After a flush at any point of a text, the entries found are the first of
// the whole text's, and the carried bytes begin where the match still
// depends on what follows: nothing decided is left waiting.
TEST(BlockScanner, AFlushLeavesOnlyWhatTheNextBytesDecide) {
  const std::string text =
      "x 1.2.3.4567 10.0.0.256 250.251.252.253.254.255 1.2.3.26.1.2.3.25 9.9.9.099 "
      "300.1.2.3 1..2.3.4 1234.5.6.7 01.02.03.04 aaa:bb-cc:dd:ee:ff:a deadbeef.cafe.babe "
      "aabb.ccdd.eeff.0011.2233 aa:bb:cc:dd:ee:ff:11:22:33:44:55 0:1:2 aa-bb\n";
  for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
    const std::vector<std::string> all = textsOf(findAddresses(text, mode));
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t block : {1, 5, 64}) {
        BlockScanner scanner(mode);
        for (std::size_t at = 0; at < cut; at += block)
          scanner.consume(std::string_view(text).substr(at, std::min(block, cut - at)));
        scanner.flushDecided();
        const std::vector<std::string> now = textsOf(scanner.entries());
        ASSERT_LE(now.size(), all.size());
        EXPECT_TRUE(std::equal(now.begin(), now.end(), all.begin())) << text.substr(0, cut);
        const std::string carried = testing::carriedBy(scanner);
        EXPECT_TRUE(carried.empty() || testing::startDependsOnWhatFollows(carried, mode))
            << "carried \"" << carried << "\" after \"" << text.substr(0, cut) << "\"";
      }
    }
  }
}

TEST(BlockScanner, CutBytesAreThoseNoAddressHolds) {
  struct Case {
    char c;
    bool ipv4Cut, macCut;
  };
  const Case cases[] = {
      {'0', false, false},  {'9', false, false},  {'.', false, false}, {'a', true, false},
      {'F', true, false},   {'g', true, true},    {':', true, false},  {'-', true, false},
      {' ', true, true},    {'\n', true, true},   {'/', true, true},   {'\0', true, true},
      {'\xff', true, true}, {'\xb0', true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isIpv4Cut(c.c), c.ipv4Cut) << int{c.c};
    EXPECT_EQ(isMacCut(c.c), c.macCut) << int{c.c};
  }
}

}  // namespace
}  // namespace netsift
