#include "extract/block_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/byte_class.h"
#include "extract/sort_unique.h"
#include "support/entry_texts.h"

namespace netsift {
namespace {

using testing::printedOf;
using testing::textsOf;

// Sections cut after cut bytes and joined in order give the entries of one
// scan, with repeats kept (in either form of list: a list of texts only
// prints the same lines) or dropped (then up to unique()).
TEST(BlockScanner, JoinedSectionsGiveTheEntriesOfOneScan) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "x 10.0.0." + std::to_string(i % 41) +
            " aa:bb:cc:dd:ee:" + std::to_string(10 + i % 29) + " 1.2.3.4" +
            (i % 3 == 0 ? "\n" : ".5 ");
  }
  for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
    bool (*isCut)(char) = mode == Mode::kMac ? isMacCut : isIpv4Cut;
    const EntryList whole = findAddresses(text, mode);
    ASSERT_GT(whole.size(), 100u);
    struct Kept {
      Repeats repeats;
      EntryList::Form form;
    };
    for (const Kept kept : {Kept{Repeats::kKeep, EntryList::Form::kIndexed},
                            Kept{Repeats::kKeep, EntryList::Form::kTextsOnly},
                            Kept{Repeats::kDrop, EntryList::Form::kIndexed}}) {
      const Repeats repeats = kept.repeats;
      for (std::size_t sectionSize : {1, 7, 100, 5000}) {
        BlockScanner top(mode, repeats, kept.form);
        std::size_t from = 0;
        while (from < text.size()) {
          std::size_t to = std::min(text.size(), from + sectionSize);
          while (to < text.size() && !isCut(text[to - 1])) ++to;
          const std::unique_ptr<BlockScanner> section = top.section();
          // Blocks of 5 bytes: shorter than an address.
          for (std::size_t b = from; b < to; b += 5)
            section->consume(text.substr(b, std::min<std::size_t>(5, to - b)));
          section->endSection();
          top.join(*section);
          from = to;
        }
        top.finish();
        EntryList got = top.take();
        ASSERT_EQ(got.form(), kept.form);
        if (repeats == Repeats::kKeep) {
          EXPECT_EQ(printedOf(got), printedOf(whole)) << sectionSize;
        } else {
          EXPECT_EQ(textsOf(unique(std::move(got))), textsOf(unique(findAddresses(text, mode))))
              << sectionSize;
        }
      }
    }
  }
}

// Many different texts: one scanner keeps the first occurrence of each, in
// order, also when a long block is taken at once, after a rollback, and
// after it found most texts new and stopped dropping repeats.
TEST(BlockScanner, ManyDifferentTextsKeepTheirFirstOccurrences) {
  auto address = [](std::uint32_t i) {
    return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
           std::to_string(i & 255);
  };
  std::string before;
  for (std::uint32_t i = 0; i < 100000; ++i) {
    before += address(i * 7919 % 100000) + " " + address(i / 2) + "\n";
  }
  const std::string failed = "10.250.0.1 10.251.0.1 " + address(5) + "\n";
  const std::string after = "10.251.0.1 " + address(99999) + " 10.252.0.1\n";
  BlockScanner consumer(Mode::kIpv4, Repeats::kDrop);
  consumer.consume(before);
  consumer.mark();
  consumer.consume(failed);
  consumer.rollback();
  consumer.consume(after);
  consumer.finish();
  const std::vector<std::string> want = textsOf(unique(findAddresses(before + after, Mode::kIpv4)));
  ASSERT_EQ(want.size(), 100002u);
  EXPECT_EQ(textsOf(unique(consumer.take())), want);
}

// A listed file that fails part way takes back what it gave, and its texts
// no longer count as seen.
TEST(BlockScanner, ARolledBackFileForgetsItsTexts) {
  struct Case {
    std::string_view what;
    std::string before, failed, after;
    std::vector<std::string> want;
  };
  // Each part is long enough for its entries to be scanned, not carried.
  const std::string pad(20, ' ');
  const Case cases[] = {
      {"a text only the failed file had", "", "1.2.3.4" + pad, "1.2.3.4\n", {"1.2.3.4"}},
      {"texts seen before the mark stay seen",
       "5.6.7.8" + pad,
       "5.6.7.8 9.9.9.9" + pad,
       "9.9.9.9 5.6.7.8\n",
       {"5.6.7.8", "9.9.9.9"}},
  };
  for (const Case& c : cases) {
    BlockScanner consumer(Mode::kIpv4, Repeats::kDrop);
    consumer.consume(c.before);
    consumer.mark();
    consumer.consume(c.failed);
    consumer.rollback();
    consumer.consume(c.after);
    consumer.finish();
    EXPECT_EQ(textsOf(unique(consumer.take())), c.want) << c.what;
  }
}

// Keeping every repeat, a file that fails part way gives nothing, in either
// form of list, whether its entries were carried, filled chunks or came
// after sections of the input before it.
TEST(BlockScanner, ARolledBackFileGivesNothingInEitherForm) {
  struct Case {
    std::string_view what;
    std::string before, failed, after;
  };
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "10.1." + std::to_string(i % 251) + ".9 ";
  const Case cases[] = {
      {"an entry still carried", "1.1.1.1 ", "2.2.2.", "\n3.3.3.3\n"},
      {"at the start", "", many, "4.4.4.4\n"},
      {"entries over many chunks", "x 1.1.1.1 y", "\n" + many + "5.5.5.", "6.6.6.6\n"},
      {"nothing in it", "7.7.7.7\n", "", "8.8.8.8"},
  };
  for (const Case& c : cases) {
    const std::string want = printedOf(findAddresses(c.before + "\n" + c.after, Mode::kIpv4));
    for (const EntryList::Form form : {EntryList::Form::kIndexed, EntryList::Form::kTextsOnly}) {
      BlockScanner top(Mode::kIpv4, Repeats::kKeep, form);
      // The input before comes in one section, joined as a file's are.
      const std::unique_ptr<BlockScanner> section = top.section();
      section->consume(c.before + "\n");
      section->endSection();
      top.join(*section);
      top.mark();
      for (std::size_t b = 0; b < c.failed.size(); b += 4096) top.consume(c.failed.substr(b, 4096));
      top.rollback();
      top.consume(c.after);
      top.finish();
      EXPECT_TRUE(printedOf(top.take()) == want) << c.what;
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
