#include "base/entry_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/entry_texts.h"

namespace netsift {
namespace {

using testing::printedOf;

// A text of `length` bytes that differs from entry to entry.
std::string textFor(std::size_t i, std::size_t length) {
  std::string s(length, static_cast<char>('a' + i % 26));
  if (length > 0) s[0] = static_cast<char>(i % 251);
  if (length > 1) s[length - 1] = static_cast<char>((i / 251) % 251);
  return s;
}

TEST(EntryListTest, PushIndexAndIterate) {
  const EntryList list{"10.0.0.1", "", "aa:bb:cc:dd:ee:ff", "10.0.0.1"};
  ASSERT_EQ(list.size(), 4u);
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(list[0], "10.0.0.1");
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list[2], "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(list.views(),
            (std::vector<std::string_view>{"10.0.0.1", "", "aa:bb:cc:dd:ee:ff", "10.0.0.1"}));
  EXPECT_TRUE(EntryList().empty());
  EXPECT_EQ(EntryList().begin(), EntryList().end());
}

// Enough entries of every length to fill many chunks, so some land exactly
// at the end of one; every view taken along the way must stay intact.
TEST(EntryListTest, ManyEntriesAcrossChunks) {
  EntryList list;
  std::vector<std::string> expected;
  std::vector<std::string_view> early;
  for (std::size_t i = 0; i < 40000; ++i) {
    const std::size_t length = (i * 7919) % (EntryList::kMaxEntryLength + 1);
    expected.push_back(textFor(i, length));
    list.push_back(expected.back());
    early.push_back(list[i]);
  }
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(list[i], expected[i]) << i;
    ASSERT_EQ(early[i], expected[i]) << i;
    // Each text is followed by a line break in the store.
    ASSERT_EQ(list[i].data()[list[i].size()], '\n') << i;
  }
  std::size_t i = 0;
  for (std::string_view v : list) ASSERT_EQ(v, expected[i++]);
  EXPECT_EQ(i, expected.size());
}

TEST(EntryListTest, TruncateThenPushAgain) {
  EntryList list;
  for (std::size_t i = 0; i < 10000; ++i) list.push_back(textFor(i, 200));
  const std::string_view kept = list[4999];
  list.truncate(20000);  // longer than the list: nothing happens
  EXPECT_EQ(list.size(), 10000u);
  list.truncate(5000);
  ASSERT_EQ(list.size(), 5000u);
  EXPECT_EQ(kept, textFor(4999, 200));
  for (std::size_t i = 0; i < 5000; ++i) list.push_back(textFor(i + 1, 255));
  ASSERT_EQ(list.size(), 10000u);
  for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(list[i], textFor(i, 200)) << i;
  for (std::size_t i = 5000; i < 10000; ++i) ASSERT_EQ(list[i], textFor(i - 4999, 255)) << i;
  list.truncate(0);
  EXPECT_TRUE(list.empty());
  list.push_back("1.2.3.4");
  EXPECT_EQ(list.views(), std::vector<std::string_view>{"1.2.3.4"});
}

TEST(EntryListTest, MovingKeepsTextsAndViews) {
  EntryList list;
  for (std::size_t i = 0; i < 6000; ++i) list.push_back(textFor(i, 255));
  const std::string_view first = list[0];
  EntryList moved(std::move(list));
  EXPECT_EQ(moved.size(), 6000u);
  EXPECT_EQ(moved[0].data(), first.data());
  EntryList assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned[5999], textFor(5999, 255));
  // A list moved from can be filled again.
  list.truncate(0);  // NOLINT(bugprone-use-after-move): reuse is what is tested
  list.push_back("1.2.3.4");
  EXPECT_EQ(list.views(), std::vector<std::string_view>{"1.2.3.4"});
}

TEST(EntryListTest, HandlesReorderAndDrop) {
  EntryList list{"a", "b", "c"};
  EntryList::Handles& h = list.handles();
  std::swap(h[0], h[2]);
  h.pop_back();
  EXPECT_EQ(list.views(), (std::vector<std::string_view>{"c", "b"}));
  EXPECT_EQ(list.text(h[0]), "c");
}

// More entries than a block of handles holds, so that the list's order
// lives partly in handles() and partly in blocks, across block boundaries.
TEST(EntryListTest, HandlesSettleAcrossBlocks) {
  constexpr std::size_t kMany = 3 * 65536 + 17;
  EntryList list;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kMany; ++i) {
    expected.push_back(textFor(i, 1 + i % 17));
    list.push_back(expected.back());
  }
  ASSERT_EQ(list.size(), kMany);
  for (std::size_t i = 0; i < kMany; i += 977) ASSERT_EQ(list[i], expected[i]) << i;
  for (std::size_t cut :
       {kMany - 1, 2 * std::size_t{65536} + 1, std::size_t{65536}, std::size_t{65535}}) {
    list.truncate(cut);
    expected.resize(cut);
    ASSERT_EQ(list.size(), cut);
    ASSERT_EQ(list[cut - 1], expected[cut - 1]);
  }
  // Grow again past the block the list was cut in, settle, and grow once more.
  for (std::size_t i = 0; i < 70000; ++i) {
    expected.push_back(textFor(i + 5, 9));
    list.push_back(expected.back());
  }
  EXPECT_EQ(list.handles().size(), expected.size());
  for (std::size_t i = 0; i < 100000; ++i) {
    expected.push_back(textFor(i + 9, 12));
    list.push_back(expected.back());
  }
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i += 101) ASSERT_EQ(list[i], expected[i]) << i;
  ASSERT_EQ(list[expected.size() - 1], expected.back());
  EntryList::Handles& h = list.handles();
  ASSERT_EQ(h.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i += 101)
    ASSERT_EQ(list.text(h[i]), expected[i]) << i;
  list.truncate(10);
  EXPECT_EQ(list.handles().size(), 10u);
  EXPECT_EQ(list[9], expected[9]);
}

// A scratch list cleared again and again: each fill reads back as pushed,
// whether it fit the first chunk or went well beyond it.
TEST(EntryListTest, ClearedListsFillAgain) {
  EntryList list;
  list.clear();  // a list that never held anything
  EXPECT_TRUE(list.empty());
  for (std::size_t fill : {3, 40000, 0, 70000, 5}) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < fill; ++i) {
      expected.push_back(textFor(i + fill, 1 + i % 30));
      list.push_back(expected.back());
    }
    if (fill % 2 == 1) list.handles();  // settled or not
    ASSERT_EQ(list.size(), fill);
    for (std::size_t i = 0; i < fill; ++i) ASSERT_EQ(list[i], expected[i]) << fill << " " << i;
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.handles().empty());
  }
}

// Lists joined in order are the concatenation of their entries; the texts
// are not copied, so views into a part stay valid, and the joined list keeps
// growing, settling and truncating like any other.
TEST(EntryListTest, AppendJoinsListsWithoutCopyingTexts) {
  struct Case {
    std::string_view what;
    std::vector<std::size_t> partSizes;
    bool settleParts = true;  // parts come with their handles in one vector, or in blocks
  };
  const Case cases[] = {
      {"into an empty list", {0, 5}},
      {"an empty list", {5, 0}},
      {"small parts", {1, 2, 3}},
      {"parts across chunks and blocks", {70000, 1, 140000, 3000}},
      {"all empty", {0, 0, 0}},
      {"parts in blocks", {70000, 1, 140000, 3000}, false},
      {"parts in blocks that fill blocks exactly", {65536, 65536, 1, 65535, 70000, 65536}, false},
  };
  for (const Case& c : cases) {
    EntryList joined;
    std::vector<std::string> expected;
    std::vector<std::string_view> views;
    std::size_t n = 0;
    for (std::size_t size : c.partSizes) {
      EntryList part;
      for (std::size_t i = 0; i < size; ++i, ++n) {
        expected.push_back(textFor(n, 1 + n % 40));
        part.push_back(expected.back());
      }
      if (size > 1 && c.settleParts) part.handles();
      for (std::size_t i = 0; i < size; ++i) views.push_back(part[i]);
      joined.append(std::move(part));
      EXPECT_TRUE(part.empty()) << c.what;  // NOLINT(bugprone-use-after-move): moved from is empty
    }
    ASSERT_EQ(joined.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(joined[i], expected[i]) << c.what << " " << i;
      ASSERT_EQ(joined[i].data(), views[i].data()) << c.what << " " << i;
      ASSERT_EQ(joined.line(i).back(), '\n') << c.what << " " << i;
    }
    joined.push_back("after");
    expected.emplace_back("after");
    EntryList::Handles& h = joined.handles();
    ASSERT_EQ(h.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(joined.text(h[i]), expected[i]) << c.what << " " << i;
    joined.truncate(expected.size() / 2);
    joined.push_back("last");
    EXPECT_EQ(joined[expected.size() / 2], "last") << c.what;
  }
}

// A list of texts only prints exactly what an indexed list of the same
// entries prints, however it was filled: pushed across chunks, joined from
// parts (some empty), and cut back to a mark, also over joined parts.
TEST(EntryListTest, BothFormsPrintTheSameLines) {
  enum class Op { kPush, kAppend, kLines, kMark, kRollback };
  struct Step {
    Op op;
    std::size_t count = 0;  // entries pushed, in the appended part or lines
  };
  struct Case {
    std::string_view what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"empty", {}},
      {"a few entries", {{Op::kPush, 3}}},
      {"many chunks", {{Op::kPush, 200000}}},
      {"joined parts, some empty",
       {{Op::kAppend, 0},
        {Op::kAppend, 5},
        {Op::kAppend, 0},
        {Op::kAppend, 70000},
        {Op::kPush, 3},
        {Op::kAppend, 140000}}},
      {"only empty parts", {{Op::kAppend, 0}, {Op::kAppend, 0}}},
      {"back to an empty list", {{Op::kMark}, {Op::kPush, 50000}, {Op::kRollback}, {Op::kPush, 2}}},
      {"back to the middle of a chunk",
       {{Op::kPush, 100}, {Op::kMark}, {Op::kPush, 100000}, {Op::kRollback}, {Op::kPush, 10}}},
      {"back over joined parts",
       {{Op::kPush, 1000},
        {Op::kMark},
        {Op::kAppend, 70000},
        {Op::kAppend, 3},
        {Op::kRollback},
        {Op::kAppend, 5},
        {Op::kPush, 1}}},
      {"back over nothing", {{Op::kPush, 10}, {Op::kMark}, {Op::kRollback}}},
      {"everything rolled back", {{Op::kMark}, {Op::kAppend, 3000}, {Op::kRollback}}},
      {"lines, over many chunks",
       {{Op::kLines, 3}, {Op::kPush, 2}, {Op::kLines, 150000}, {Op::kLines, 1}}},
      {"lines into a part", {{Op::kPush, 5}, {Op::kAppend, 0}, {Op::kLines, 20000}}},
      {"lines rolled back",
       {{Op::kPush, 10}, {Op::kMark}, {Op::kLines, 60000}, {Op::kRollback}, {Op::kLines, 4}}},
  };
  for (const Case& c : cases) {
    for (const EntryList::Form form : {EntryList::Form::kIndexed, EntryList::Form::kTextsOnly}) {
      EntryList list(form);
      EntryList::Mark mark;
      // What the list should print, and its length at the mark.
      std::string want;
      std::size_t wantCount = 0, markedBytes = 0, markedCount = 0;
      std::size_t n = 0;
      // Entries given as lines hold no line break of their own.
      auto next = [&n, &want, &wantCount](bool asLine = false) {
        std::string text = textFor(n, 7 + n % 11);
        if (asLine) std::replace(text.begin(), text.end(), '\n', ' ');
        ++n;
        want.append(text).append("\n");
        ++wantCount;
        return text;
      };
      for (const Step& step : c.steps) {
        switch (step.op) {
          case Op::kPush:
            for (std::size_t i = 0; i < step.count; ++i) list.push_back(next());
            break;
          case Op::kAppend: {
            EntryList part(form);
            for (std::size_t i = 0; i < step.count; ++i) part.push_back(next());
            list.append(std::move(part));
            break;
          }
          case Op::kLines: {
            std::string lines;
            for (std::size_t i = 0; i < step.count; ++i) lines.append(next(true)).append("\n");
            list.appendLines(lines, step.count);
            break;
          }
          case Op::kMark:
            mark = list.mark();
            markedBytes = want.size();
            markedCount = wantCount;
            break;
          case Op::kRollback:
            list.truncate(mark);
            want.resize(markedBytes);
            wantCount = markedCount;
            break;
        }
      }
      const int f = form == EntryList::Form::kIndexed ? 0 : 1;
      EXPECT_EQ(list.form(), form) << c.what;
      EXPECT_EQ(list.size(), wantCount) << c.what << " form " << f;
      EXPECT_EQ(list.empty(), wantCount == 0) << c.what << " form " << f;
      EXPECT_TRUE(printedOf(list) == want) << c.what << " form " << f;
      // Runs hold whole lines, as the sinks take them.
      list.forEachRun([&c, f](std::string_view run) {
        EXPECT_EQ(run.back(), '\n') << c.what << " form " << f;
      });
    }
  }
}

}  // namespace
}  // namespace netsift
