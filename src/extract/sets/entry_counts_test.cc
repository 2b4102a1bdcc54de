#include "extract/sets/entry_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extract/sets/entry_sets_test_util.h"

namespace netsift {
namespace {

using testing::EntryListCase;
using testing::linesOf;
using Counted = std::vector<std::pair<std::string, std::uint64_t>>;

Counted expectedCounts(const std::vector<std::string>& texts) {
  std::map<std::string, std::uint64_t> counts;
  for (const std::string& t : texts) ++counts[t];
  return {counts.begin(), counts.end()};
}

// What -s prints: each text as often as counted.
std::string printedOf(const Counted& counted) {
  std::string printed;
  for (const auto& [text, n] : counted) {
    for (std::uint64_t i = 0; i < n; ++i) printed += text + '\n';
  }
  return printed;
}

// What forEachSortedRun() prints of `counted`, each text added as often as
// its count, a batch a text, on two threads' worth of the set.
std::string printedAfterAdding(const Counted& counted) {
  EntryCounts counts(Mode::kIpv4, testing::testKeyHash(), 2);
  for (const auto& [text, n] : counted) {
    std::string lines;
    for (std::uint64_t i = 0; i < n; ++i) lines += text + '\n';
    counts.add(lines);
  }
  std::string printed;
  counts.forEachSortedRun([&](std::string_view run) { printed += run; });
  return printed;
}

Counted sortedOf(EntryCounts& counts) {
  Counted out;
  counts.forEachSorted([&](std::string_view text, std::uint64_t n) { out.emplace_back(text, n); });
  return out;
}

TEST(EntryCounts, CountsAndSortsByteWise) {
  EntryCounts counts(Mode::kIpv4, testing::testKeyHash());
  counts.add("9.9.9.9\n10.0.0.1\n1.1.1.10\n10.0.0.1\n");
  counts.add("1.1.1.2\n10.0.0.1\n");
  EXPECT_EQ(counts.size(), 4u);
  EXPECT_EQ(sortedOf(counts),
            (Counted{{"1.1.1.10", 1}, {"1.1.1.2", 1}, {"10.0.0.1", 3}, {"9.9.9.9", 1}}));
  EXPECT_EQ(counts.size(), 0u);
}

// Every list, in batches added by several threads at once, and sorted on
// 1, 2, 3 and 7 threads, gives the reference's counts in its order; also
// with threads' tables that pass their counts on after a few keys, in
// rounds of a few words into ranges of a few keys, so that the ranges
// merge many small lots of counts, some of them from one batch.
TEST(EntryCounts, MatchesTheReferenceFromSeveralThreads) {
  for (const EntryListCase& c : testing::entryListCases()) {
    const Counted expected = expectedCounts(c.texts);
    for (const std::size_t threads : {1, 2, 3, 7}) {
      for (const std::size_t batch : {std::size_t{1}, std::size_t{5}, std::size_t{10000}}) {
        if (batch < 5 && c.texts.size() > 20000) continue;  // slow, and adds nothing
        // Small tables, rounds and ranges on every other pass, so that
        // rounds settle while threads add and ranges split in both ways.
        const bool small = (threads + batch) % 2 != 0;
        const std::size_t localKeys = small ? 5 : EntryCounts::kLocalKeys;
        const EntryCounts::Tuning tuning =
            small ? EntryCounts::Tuning{.localKeys = 5, .roundWords = 40, .rangeKeys = 6}
                  : EntryCounts::Tuning{};
        EntryCounts counts(c.mode, testing::testKeyHash(), threads, tuning);
        std::vector<std::thread> adders;
        for (std::size_t t = 0; t < threads; ++t) {
          adders.emplace_back([&, t] {
            for (std::size_t from = t * batch; from < c.texts.size(); from += threads * batch) {
              counts.add(linesOf(c.texts, from, from + batch));
            }
          });
        }
        for (std::thread& a : adders) a.join();
        EXPECT_EQ(counts.size(), expected.size()) << c.name;
        if (batch == 5) {
          std::string printed;
          counts.forEachSortedRun([&](std::string_view run) { printed += run; });
          EXPECT_EQ(printed, printedOf(expected))
              << c.name << ", " << threads << " threads, batches of " << batch << ", as lines, "
              << localKeys << " keys a thread's table";
          continue;
        }
        EXPECT_EQ(sortedOf(counts), expected)
            << c.name << ", " << threads << " threads, batches of " << batch << ", " << localKeys
            << " keys a thread's table";
      }
    }
  }
}

// Counts pass 16 bits: 65,535, 65,536, 65,537 and more, added from two
// threads at once: in one thread's table, and (a table of one key, texts
// interleaved) in lots of a few counts each that carry when merged.
TEST(EntryCounts, CountsPastSixteenBits) {
  const std::pair<std::string, std::uint64_t> runs[] = {
      {"1.1.1.1", 65535},  {"1.1.1.2", 65536}, {"1.1.1.3", 65537},
      {"1.1.1.4", 300000}, {"1.1.1.5", 1},
  };
  for (const std::size_t localKeys : {EntryCounts::kLocalKeys, std::size_t{1}}) {
    // Each thread's batches: with one key a table, every 20th line of a
    // run is followed by another text, which passes the counts on.
    Counted expected(std::begin(runs), std::end(runs));
    std::vector<std::string> batches[2];
    for (int t = 0; t < 2; ++t) {
      for (const auto& [text, n] : runs) {
        std::string lines;
        for (std::uint64_t i = t; i < n; i += 2) {
          lines += text + '\n';
          if (localKeys == 1 && i % 40 < 2) {
            lines += "1.1.1.5\n";
            ++expected.back().second;
          }
        }
        batches[t].push_back(lines);
      }
    }
    EntryCounts counts(Mode::kIpv4, testing::testKeyHash(), 2, {.localKeys = localKeys});
    std::vector<std::thread> adders;
    adders.reserve(2);
    for (const std::vector<std::string>& ofThread : batches) {
      adders.emplace_back([&counts, &ofThread] {
        for (const std::string& lines : ofThread) counts.add(lines);
      });
    }
    for (std::thread& a : adders) a.join();
    EXPECT_EQ(sortedOf(counts), expected) << localKeys << " keys a thread's table";
  }
  // Printed, the repeats come out in runs of copies.
  const Counted counted(std::begin(runs), std::end(runs));
  EXPECT_EQ(printedAfterAdding(counted), printedOf(counted));
  // Once each, as -s -u prints them.
  EntryCounts once(Mode::kIpv4, testing::testKeyHash());
  for (const auto& [text, n] : runs) {
    std::string twice = text;
    twice.append("\n").append(text).append("\n");
    once.add(twice);
  }
  once.add("x\nx\n");
  std::string printed;
  once.forEachSortedRun([&](std::string_view run) { printed += run; }, true);
  EXPECT_EQ(printed, "1.1.1.1\n1.1.1.2\n1.1.1.3\n1.1.1.4\n1.1.1.5\nx\n");
}

// Printed lines: a range's thread writes repeated lines up to a
// megabyte, the rest go out as the range is handed on, in buffers of
// copies; either way, or both in one range, and for lines whose length
// divides no buffer, every line as often as counted, in order.
TEST(EntryCounts, PrintsRepeatsPastWhatARangeWrites) {
  const Counted cases[] = {
      {{"1.1.1.1", 600000}, {"1.1.1.2", 3}, {"1.1.1.3", 1}, {"1.1.1.4", 2}},
      {{"1.1.1.1", 100000}, {"1.1.1.2", 100000}, {"1.1.1.3", 5}, {"1.1.1.4", 1}},
      {{"1.1.1.1", 1}, {"1.1.1.2", 2}, {"1.1.1.3", 1}, {"1.1.1.4", 700000}},
      {{"10.20.30.40", 300001}, {"100.100.100.10", 250000}, {"9.9.9.9", 3}},
  };
  for (const Counted& counted : cases) {
    EXPECT_EQ(printedAfterAdding(counted), printedOf(counted))
        << counted.front().second << " of the first";
  }
}

// The ranges follow the keys: a sweep that climbs past every range so
// far, keys all sharing their first bytes, one key repeated in every round
// and keys in no order all come out exact, the busy ranges split so that
// no range holds many more than its share.
TEST(EntryCounts, RangesSplitAsTheKeysCome) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  std::vector<Case> cases(4);
  cases[0].name = "a sweep";
  cases[1].name = "one /16";
  cases[2].name = "one key and a sweep";
  cases[3].name = "random";
  std::uint64_t state = 11;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    cases[0].texts.push_back(testing::ipv4Of(0x0a000000u + i));
    cases[1].texts.push_back(testing::ipv4Of(0xc0a80000u | (testing::nextRandom(state) & 0xffff)));
    cases[2].texts.push_back(i % 2 == 0 ? "10.1.1.1" : testing::ipv4Of(0x0b000000u + i));
    cases[3].texts.push_back(
        testing::ipv4Of(static_cast<std::uint32_t>(testing::nextRandom(state))));
  }
  for (const Case& c : cases) {
    const EntryCounts::Tuning tuning{.localKeys = 64, .roundWords = 1000, .rangeKeys = 100};
    EntryCounts counts(Mode::kIpv4, testing::testKeyHash(), 3, tuning);
    // Batches of 500 lines in order, as a file's pieces come.
    for (std::size_t from = 0; from < c.texts.size(); from += 500)
      counts.add(linesOf(c.texts, from, from + 500));
    const Counted expected = expectedCounts(c.texts);
    EXPECT_GE(counts.ranges(), expected.size() / (2 * tuning.rangeKeys)) << c.name;
    EXPECT_EQ(sortedOf(counts), expected) << c.name;
  }
}

// Memory: at most 1.5 times the distinct lines, plus the first tables,
// whatever the number of repeats.
TEST(EntryCounts, HoldsLessThanTheDistinctLines) {
  EntryCounts counts(Mode::kIpv4, testing::testKeyHash());
  std::uint64_t state = 5;
  std::size_t distinctBytes = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts;
    texts.reserve(10000);
    for (int i = 0; i < 10000; ++i)
      texts.push_back(testing::ipv4Of(testing::nextRandom(state) >> 32));
    for (const std::string& t : texts) distinctBytes += t.size() + 1;
    for (int repeat = 0; repeat < 3; ++repeat) counts.add(linesOf(texts));
    EXPECT_LE(static_cast<double>(counts.bytes()),
              1.5 * static_cast<double>(distinctBytes) + (1 << 20))
        << "after " << counts.size() << " entries";
  }
}

}  // namespace
}  // namespace netsift
