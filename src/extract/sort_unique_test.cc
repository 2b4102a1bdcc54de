#include "extract/sort_unique.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "extract/ipv4_text_test_util.h"
#include "support/entry_texts.h"

namespace netsift {
namespace {

using testing::ipv4Text;
using testing::listOf;
using testing::Texts;
using testing::textsOf;

Texts sorted(Texts t) {
  std::sort(t.begin(), t.end());  // std::string compares bytes as unsigned
  return t;
}

Texts firstOccurrences(const Texts& t) {
  std::unordered_set<std::string> seen;
  Texts out;
  for (const std::string& s : t) {
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

TEST(SortEntriesTest, ByteWiseOrder) {
  struct Row {
    Texts input;
    Texts expected;
  };
  const Row rows[] = {
      {{"9.9.9.9", "10.0.0.1", "1.1.1.10"}, {"1.1.1.10", "10.0.0.1", "9.9.9.9"}},
      {{"1.1.1.2", "1.1.1.10"}, {"1.1.1.10", "1.1.1.2"}},
      {{"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"}, {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"}},
      {{"00:11:22:33:44:55", "0011.2233.4455", "00-11-22-33-44-55"},
       {"00-11-22-33-44-55", "0011.2233.4455", "00:11:22:33:44:55"}},
      // Repeats stay, next to each other.
      {{"b", "a", "b", "c", "a"}, {"a", "a", "b", "b", "c"}},
      // A prefix first; high bytes after ASCII; NUL before everything.
      {{"1.2.3.45", "1.2.3.4", "\xff", "\x7f", std::string("1\0", 2), "1"},
       {"1", std::string("1\0", 2), "1.2.3.4", "1.2.3.45", "\x7f", "\xff"}},
      // Equal in the first 24 bytes: the rest or the length decides.
      {{"aaaaaaaaaaaaaaaaaaaaaaaaz", "aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaa",
        std::string("aaaaaaaaaaaaaaaaaaaaaaaa\0", 25)},
       {"aaaaaaaaaaaaaaaaaaaaaaaa", std::string("aaaaaaaaaaaaaaaaaaaaaaaa\0", 25),
        "aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaaz"}},
      {{}, {}},
      {{"1.2.3.4"}, {"1.2.3.4"}},
      {{"", "0", ""}, {"", "", "0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.input));
    EntryList list = listOf(r.input);
    sortEntries(list);
    EXPECT_EQ(textsOf(list), r.expected);
  }
}

TEST(UniqueTest, FirstOccurrenceKept) {
  struct Row {
    Texts input;
    Texts expected;
  };
  const Row rows[] = {
      {{"b", "a", "b", "c", "a"}, {"b", "a", "c"}},
      {{"01.2.3.4", "1.2.3.4", "01.2.3.4"}, {"01.2.3.4", "1.2.3.4"}},
      {{"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff", "aa:bb:cc:dd:ee:ff"},
       {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff"}},
      {{"3.3.3.3", "1.1.1.1", "2.2.2.2"}, {"3.3.3.3", "1.1.1.1", "2.2.2.2"}},
      {{"x", "x", "x"}, {"x"}},
      {{"1", std::string("1\0", 2), "1", std::string("1\0", 2)}, {"1", std::string("1\0", 2)}},
      {{"aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaaz", "aaaaaaaaaaaaaaaaaaaaaaaay"},
       {"aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaaz"}},
      {{}, {}},
      {{""}, {""}},
      // Sorted lists (repeats are neighbours), and lists sorted only up to a point.
      {{"a", "a", "b", "c", "c"}, {"a", "b", "c"}},
      {{"aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaaz"},
       {"aaaaaaaaaaaaaaaaaaaaaaaay", "aaaaaaaaaaaaaaaaaaaaaaaaz"}},
      {{"a", "a", "b", "b", "a", "c", "b"}, {"a", "b", "c"}},
      {{"b", "b", "a", "b"}, {"b", "a"}},
      {{"", "", "1", "1", "1"}, {"", "1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.input));
    EXPECT_EQ(textsOf(unique(listOf(r.input))), r.expected);
  }
}

// Texts that differ in one byte only, at every position of every length
// around the 8, 16 and 24-byte steps of the keys.
TEST(SortUniqueTest, EveryByteCounts) {
  Texts texts;
  for (std::size_t length = 0; length <= 40; ++length) {
    texts.push_back(std::string(length, '5'));
    for (std::size_t i = 0; i < length; ++i) {
      for (char c : {'\0', '4', '6', '\xff'}) {
        std::string t(length, '5');
        t[i] = c;
        texts.push_back(t);
      }
    }
  }
  // Once each, and each repeated: both ways of sorting.
  Texts repeated;
  for (const std::string& t : texts) repeated.insert(repeated.end(), 3, t);
  for (const Texts& input : {texts, repeated}) {
    EXPECT_EQ(textsOf(unique(listOf(input))), firstOccurrences(input));
    EntryList list = listOf(input);
    sortEntries(list);
    EXPECT_EQ(textsOf(list), sorted(input));
  }
}

// Many texts alike in their first 24 bytes and their length, and different
// after: ordered by the rest of their bytes.
TEST(SortUniqueTest, LongTextsWithOneKey) {
  std::mt19937 rng(3);
  Texts texts;
  for (int i = 0; i < 200; ++i) {
    std::string t(24, 'x');
    for (int j = 0; j < 6; ++j) t += static_cast<char>('a' + rng() % 26);
    texts.push_back(t);
  }
  for (const Texts& input : {texts, firstOccurrences(texts)}) {
    EntryList list = listOf(input);
    sortEntries(list);
    EXPECT_EQ(textsOf(list), sorted(input));
  }
  Texts repeated = texts;
  repeated.insert(repeated.end(), texts.begin(), texts.end());
  EntryList list = listOf(repeated);
  sortEntries(list);
  EXPECT_EQ(textsOf(list), sorted(repeated));
}

// Random lists, large enough to make the table grow many times, with few or
// many distinct texts, short and long, checked against std::sort and a hash set.
TEST(SortUniqueTest, AgreesWithStandardContainers) {
  std::mt19937 rng(11);
  struct Shape {
    std::size_t entries;
    std::size_t distinct;
    std::size_t maxLength;
  };
  // The last has more distinct texts than unique() keeps in its fast table.
  const Shape shapes[] = {{50000, 30, 15},
                          {50000, 40000, 17},
                          {20000, 5000, 60},
                          {3000, 3000, 3},
                          {300000, 150000, 40}};
  for (const Shape& s : shapes) {
    Texts pool;
    for (std::size_t i = 0; i < s.distinct; ++i) {
      const std::size_t length = rng() % (s.maxLength + 1);
      std::string t(length, '0');
      // A shared prefix makes keys collide in their first words.
      for (std::size_t j = 0; j < length; ++j) {
        t[j] = j < length / 2 ? '1' : static_cast<char>("0123456789.:\xff"[rng() % 13]);
      }
      pool.push_back(t);
    }
    Texts input;
    for (std::size_t i = 0; i < s.entries; ++i) input.push_back(pool[rng() % pool.size()]);
    SCOPED_TRACE(::testing::Message() << s.entries << " entries from " << s.distinct);

    EntryList list = listOf(input);
    sortEntries(list);
    ASSERT_EQ(textsOf(list), sorted(input));

    ASSERT_EQ(textsOf(unique(listOf(input))), firstOccurrences(input));

    // The -s -u sequence: sorted and free of repeats.
    ASSERT_EQ(textsOf(unique(std::move(list))), firstOccurrences(sorted(input)));
  }
}

// Lists of the mixes of repeats that inputs hold, each checked against
// std::sort and a first-occurrence filter: sortEntries(), unique(), and
// unique() of the sorted list (-s -u). Lists of addresses go the packed way
// (on several threads: each list is long enough), the others the general way.
TEST(SortUniqueTest, AgreesWithStandardContainersOnEveryMix) {
  struct Mix {
    std::string_view name;
    std::size_t entries;
    // The text of entry i; `rng` for random picks.
    std::string (*text)(std::size_t i, std::mt19937& rng);
  };
  static const std::string kMacs[] = {"aa:bb:cc:dd:ee:ff", "aa-bb-cc-dd-ee-ff", "aabb.ccdd.eeff",
                                      "AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:f0", "AABB.CCDD.EEFF",
                                      "00-11-22-33-44-55", "00:11:22:33:44:55"};
  const Mix mixes[] = {
      {"all repeats", 70000, [](std::size_t, std::mt19937&) { return std::string("10.1.2.3"); }},
      {"all different", 100000,
       [](std::size_t i, std::mt19937&) {
         return ipv4Text(static_cast<std::uint32_t>(i * 2654435761u));
       }},
      {"a pool of 1,000", 70000,
       [](std::size_t, std::mt19937& rng) {
         return ipv4Text(static_cast<std::uint32_t>(rng() % 1000) * 7919u);
       }},
      {"a pool of half the entries", 70000,
       [](std::size_t, std::mt19937& rng) {
         return ipv4Text(static_cast<std::uint32_t>(rng() % 35000) * 40503u);
       }},
      {"long runs of one entry", 70000,
       [](std::size_t i, std::mt19937&) {
         return ipv4Text(static_cast<std::uint32_t>((i / 5000) % 7) << 24);
       }},
      {"prefixes of each other", 70000,
       [](std::size_t, std::mt19937& rng) {
         const std::string t = ipv4Text(static_cast<std::uint32_t>(rng() % 50) * 16843009u);
         return t.substr(0, rng() % (t.size() + 1));
       }},
      {"every byte that packs, up to 16 bytes", 70000,
       [](std::size_t, std::mt19937& rng) {
         std::string t(rng() % 17, '.');
         for (char& c : t) c = "./09:;<"[rng() % 7];
         return t;
       }},
      {"addresses and one that does not pack", 70001,
       [](std::size_t i, std::mt19937& rng) {
         return i == 70000 ? std::string("1.2.3.4-")
                           : ipv4Text(static_cast<std::uint32_t>(rng() % 5000) * 7u);
       }},
      {"MAC forms of every separator", 70000,
       [](std::size_t, std::mt19937& rng) { return kMacs[rng() % std::size(kMacs)]; }},
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    std::mt19937 rng(11);
    Texts input;
    for (std::size_t i = 0; i < mix.entries; ++i) input.push_back(mix.text(i, rng));

    EntryList list = listOf(input);
    sortEntries(list);
    ASSERT_EQ(textsOf(list), sorted(input));
    ASSERT_EQ(textsOf(unique(std::move(list))), firstOccurrences(sorted(input)));
    ASSERT_EQ(textsOf(unique(listOf(input))), firstOccurrences(input));
  }
}

// Short lists on 1, 2, 3 and 7 threads with no minimum per thread, so that
// every way of splitting (one run a thread merged, keys counted per part,
// repeats found per shard, sorted parts checked one by one) meets lists
// shorter than its parts, parts of one entry and uneven splits. Checked
// against std::sort and a std::unordered_set filter.
TEST(SortUniqueTest, AgreesWithStandardContainersOnAnyThreadCount) {
  struct Mix {
    std::string_view name;
    std::string (*text)(std::size_t i, std::mt19937& rng);
  };
  const Mix mixes[] = {
      {"all different",
       [](std::size_t i, std::mt19937&) {
         return ipv4Text(static_cast<std::uint32_t>(i * 2654435761u));
       }},
      {"a pool of 10",
       [](std::size_t, std::mt19937& rng) {
         return ipv4Text(static_cast<std::uint32_t>(rng() % 10) * 16777259u);
       }},
      {"ascending with repeats",
       [](std::size_t i, std::mt19937&) {
         return ipv4Text(0x0a000000u + static_cast<std::uint32_t>(i / 3));
       }},
      {"a pool of half the entries, alike up front",
       [](std::size_t i, std::mt19937& rng) {
         return ipv4Text(0x0a000000u + static_cast<std::uint32_t>(rng() % (i / 2 + 1)));
       }},
      {"MAC addresses (the general way)",
       [](std::size_t, std::mt19937& rng) {
         std::string t = "aa:bb:cc:dd:ee:00";
         t[15] = "0123456789abcdef"[rng() % 16];
         t[16] = "0123456789abcdef"[rng() % 4];
         return t;
       }},
  };
  const std::size_t sizes[] = {0, 1, 2, 3, 5, 8, 27, 300, 1000, 5003};
  for (const std::size_t threads : {1, 2, 3, 7}) {
    const ThreadTuning tuning{threads, 1};
    for (const Mix& mix : mixes) {
      for (const std::size_t size : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << mix.name << ", " << size << " entries, " << threads << " threads");
        std::mt19937 rng(static_cast<unsigned>(size));
        Texts input;
        for (std::size_t i = 0; i < size; ++i) input.push_back(mix.text(i, rng));

        EntryList list = listOf(input);
        sortEntries(list, tuning);
        const Texts sortedInput = sorted(input);
        ASSERT_EQ(textsOf(list), sortedInput);
        Texts sortedUnique = sortedInput;
        sortedUnique.erase(std::unique(sortedUnique.begin(), sortedUnique.end()),
                           sortedUnique.end());
        ASSERT_EQ(textsOf(unique(std::move(list), tuning)), sortedUnique);
        ASSERT_EQ(textsOf(unique(listOf(input), tuning)), firstOccurrences(input));
      }
    }
  }
}

// A list long enough to be cut into more shards than one thread has parts:
// its repeats are found shard by shard, and the firsts come back in order.
TEST(UniqueTest, LongListOnOneThreadAgreesWithAHashSet) {
  std::mt19937 rng(5);
  const std::size_t n = (std::size_t{5} << 18) + 3;
  Texts input;
  input.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    input.push_back(ipv4Text(static_cast<std::uint32_t>(rng() % (n / 2)) * 2654435761u));
  }
  EXPECT_EQ(textsOf(unique(listOf(input), ThreadTuning{1, 1})), firstOccurrences(input));
}

}  // namespace
}  // namespace netsift
