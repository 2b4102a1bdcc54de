#include "extract/text_set.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace netsift {
namespace {

struct TextAt {
  const std::vector<std::string>* texts;
  std::string_view operator()(std::uint64_t id) const { return (*texts)[id]; }
};

// Inserts `text` into `set`, as texts[texts.size()] if new; returns whether it was.
bool insertText(TextSet<TextAt>& set, std::vector<std::string>& texts, const std::string& text) {
  texts.push_back(text);
  const bool isNew = set.insertNew(text, TextSet<TextAt>::hashOf(text), texts.size() - 1);
  if (!isNew) texts.pop_back();
  return isNew;
}

TEST(TextSet, InsertTellsNewTextsFromRepeats) {
  std::vector<std::string> texts;
  texts.reserve(100);  // ids are looked up while inserting
  TextSet<TextAt> set(TextAt{&texts});
  struct Step {
    std::string text;
    bool isNew;
  };
  const Step steps[] = {
      {"10.0.0.1", true},
      {"10.0.0.1", false},
      {"10.0.0.10", true},
      {"10.0.0.1 ", true},
      {"aa:bb:cc:dd:ee:ff", true},
      {"AA:bb:cc:dd:ee:ff", true},
      {"aa:bb:cc:dd:ee:ff", false},
      {"", true},
      {"", false},
      {std::string("a\0", 2), true},  // differs from "a" only in length
      {"a", true},
      {std::string("a\0", 2), false},
      {std::string(255, 'x'), true},  // the longest entry
      {std::string(254, 'x') + "y", true},
      {std::string(255, 'x'), false},
  };
  for (const Step& step : steps)
    EXPECT_EQ(insertText(set, texts, step.text), step.isNew) << step.text;
  EXPECT_EQ(set.size(), 10u);
  // A repeat gives the id of the first occurrence.
  EXPECT_EQ(set.insert("10.0.0.10", TextSet<TextAt>::hashOf("10.0.0.10"), 77), 1u);
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(insertText(set, texts, "10.0.0.1"));
}

// Enough texts for the set to grow many times, or into room reserved at
// sizes that are no powers of two; each is found once.
TEST(TextSet, GrowsAndKeepsEveryText) {
  for (std::size_t reserved : {0, 1000, 99999, 100000}) {
    std::vector<std::string> texts;
    texts.reserve(100000);
    TextSet<TextAt> set(TextAt{&texts});
    set.reserve(reserved);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 100000; ++i) {
        const std::string text =
            "10." + std::to_string(i % 256) + "." + std::to_string(i / 256) + ".1";
        ASSERT_EQ(insertText(set, texts, text), round == 0) << text;
        const std::uint64_t hash = TextSet<TextAt>::hashOf(texts[static_cast<std::size_t>(i)]);
        ASSERT_EQ(set.find(texts[static_cast<std::size_t>(i)], hash), static_cast<std::size_t>(i));
      }
    }
    EXPECT_EQ(set.size(), 100000u);
  }
}

}  // namespace
}  // namespace netsift
