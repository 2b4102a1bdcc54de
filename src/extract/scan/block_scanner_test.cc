#include "extract/scan/block_scanner.h"

#include <gtest/gtest.h>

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

// Flushing to the last cut byte after any block changes no entry.
TEST(BlockScanner, FlushingToACutChangesNoEntry) {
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

// What a flush finds at once: every entry that a cut byte has ended, and
// none that the next bytes could still lengthen or make.
TEST(BlockScanner, AFlushFindsTheEntriesACutByteEnded) {
  struct Case {
    Mode mode;
    std::string_view bytes;
    std::vector<std::string> now;  // after consume() and flushToCut()
  };
  const Case cases[] = {
      {Mode::kIpv4, "a 10.0.0.1\n", {"10.0.0.1"}},
      {Mode::kIpv4, "a 10.0.0.1", {}},  // "10.0.0.12" may follow
      {Mode::kIpv4, "10.0.0.1 2.2.2.2", {"10.0.0.1"}},
      {Mode::kIpv4, "1.2.3.4.5.6.7.8 ", {"1.2.3.4", "5.6.7.8"}},
      {Mode::kIpv4, "x 10.0.0.", {}},
      {Mode::kMac, "aa:bb:cc:dd:ee:ff\n", {"aa:bb:cc:dd:ee:ff"}},
      {Mode::kMac, "aa:bb:cc:dd:ee:ff", {"aa:bb:cc:dd:ee:ff"}},  // none is longer
      {Mode::kMac, "x aabb.ccdd.eef", {}},
      {Mode::kMac, "aabb.ccdd.eeff x", {"aabb.ccdd.eeff"}},
  };
  for (const Case& c : cases) {
    BlockScanner scanner(c.mode);
    scanner.consume(c.bytes);
    scanner.flushToCut();
    EXPECT_EQ(textsOf(scanner.entries()), c.now) << c.bytes;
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
