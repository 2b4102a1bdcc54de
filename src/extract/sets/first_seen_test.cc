#include "extract/sets/first_seen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extract/sets/entry_sets_test_util.h"

namespace netsift {
namespace {

using testing::EntryListCase;
using testing::expectedFirsts;
using testing::linesOf;

TEST(FirstSeen, KeepsFirstOccurrencesAcrossBatches) {
  FirstSeen seen(Mode::kIpv4, testing::testKeyHash());
  std::string kept;
  seen.keepNew("b.1\na.1\nb.1\n", kept);
  EXPECT_EQ(kept, "b.1\na.1\n");
  seen.keepNew("c.1\na.1\nb.1\nd.1\n", kept);
  EXPECT_EQ(kept, "b.1\na.1\nc.1\nd.1\n");
  EXPECT_EQ(seen.size(), 4u);
}

// Every list, cut into batches of 1, 2, 7, ... lines, gives the same lines
// as the reference, through keepNew(lines) and through prepare() on
// another thread, with the shards of long batches on 1, 2, 3 and 7 threads,
// as copied lines or as runs.
TEST(FirstSeen, MatchesTheReferenceInBatchesOfAnySize) {
  for (const EntryListCase& c : testing::entryListCases()) {
    const std::string expected = expectedFirsts(c.texts);
    for (const std::size_t batch :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, std::size_t{100000}}) {
      if (batch < 7 && c.texts.size() > 20000) continue;  // slow, and adds nothing
      std::vector<std::string> batches;
      for (std::size_t from = 0; from < c.texts.size(); from += batch) {
        batches.push_back(linesOf(c.texts, from, from + batch));
      }
      FirstSeen whole(c.mode, testing::testKeyHash());
      std::string kept;
      for (const std::string& lines : batches) whole.keepNew(lines, kept);
      // Batches prepared on another thread, kept in order on this one and,
      // for long batches, on several.
      for (const std::size_t threads : {1, 2, 3, 7}) {
        FirstSeen split(c.mode, testing::testKeyHash(), threads);
        std::vector<FirstSeen::Batch> prepared(batches.size());
        std::thread([&] {
          for (std::size_t b = 0; b < batches.size(); ++b) split.prepare(batches[b], prepared[b]);
        }).join();
        // With 3 or 7 threads the lines come back as runs, views of the
        // batches' own lines.
        std::string keptSplit;
        std::vector<std::string_view> runs;
        for (const FirstSeen::Batch& b : prepared) {
          if (threads < 3) {
            split.keepNew(&b, 1, keptSplit);
            continue;
          }
          runs.clear();
          split.keepNew(&b, 1, runs);
          for (const std::string_view run : runs) {
            ASSERT_TRUE(run.data() >= b.lines.data() &&
                        run.data() + run.size() <= b.lines.data() + b.lines.size());
            keptSplit += run;
          }
        }
        EXPECT_EQ(keptSplit, expected)
            << c.name << ", batches of " << batch << ", prepared, " << threads << " threads";
      }
      EXPECT_EQ(kept, expected) << c.name << ", batches of " << batch;
      EXPECT_EQ(whole.size(),
                static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')))
          << c.name;
    }
  }
}

// Keeps `before`, then `round` as one round of two batches, takes the round
// back and keeps it again: the set stands as before in between, and the
// round gives the same lines both times, those of the reference. Returns
// the lines the round kept.
std::string keepForgetAndKeepAgain(FirstSeen& seen, const std::vector<std::string>& before,
                                   const std::vector<std::string>& round, bool rising,
                                   std::size_t threads) {
  std::string kept;
  seen.keepNew(linesOf(before, 0, before.size()), kept);
  const std::size_t size = seen.size();
  const std::string firstHalf = linesOf(round, 0, round.size() / 2);
  const std::string secondHalf = linesOf(round, round.size() / 2, round.size());
  FirstSeen::Batch batches[2];
  seen.prepare(firstHalf, batches[0]);
  seen.prepare(secondHalf, batches[1]);
  EXPECT_EQ(batches[0].inLineOrder && batches[1].inLineOrder, rising) << threads << " threads";
  std::string once;
  seen.keepNew(batches, 2, once);
  EXPECT_GT(seen.size(), size + 10000) << threads << " threads";
  seen.forgetLastRound();
  EXPECT_EQ(seen.size(), size) << threads << " threads";
  std::string again;
  seen.keepNew(batches, 2, again);
  EXPECT_EQ(again, once) << threads << " threads";
  std::vector<std::string> all = before;
  all.insert(all.end(), round.begin(), round.end());
  EXPECT_EQ(kept + again, expectedFirsts(all)) << threads << " threads";
  return again;
}

// forgetLastRound() leaves the set as it stood before the round, so a
// caller whose next step failed can hand the same lines over again: the
// round's new entries are new once more, those seen before it still are
// not, with tables full enough for long probe sequences, two batches in a
// round and texts without a key among them.
TEST(FirstSeen, ForgetsTheLastRoundExactly) {
  std::vector<std::string> before;
  std::vector<std::string> round;
  for (int i = 0; i < 40000; ++i) {
    const std::string address = "10." + std::to_string(i / 65536) + "." +
                                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    (i % 3 == 0 ? round : before).emplace_back(address);
    if (i % 7 == 0) round.emplace_back(before.empty() ? address : before[before.size() / 2]);
    if (i % 1000 == 0) round.emplace_back("no address " + std::to_string(i % 3000));
  }
  before.emplace_back("no address 1000");
  for (const std::size_t threads : {1, 3}) {
    FirstSeen seen(Mode::kIpv4, testing::testKeyHash(), threads);
    keepForgetAndKeepAgain(seen, before, round, false, threads);
  }
}

// The same while the keys come in text order, the set holding them in
// order: a round in order is taken back key by key; and the round after
// one taken back may break the order, which moves every key held into the
// tables, each still seen.
TEST(FirstSeen, ForgetsARoundOfKeysInOrder) {
  std::vector<std::string> before;
  std::vector<std::string> round;
  for (int i = 0; i < 30000; ++i) {
    const std::string address = std::to_string(1100000 + i);
    before.push_back(address + ".0");
    round.push_back(address + ".1");
    if (i % 5 == 0) round.push_back(address + ".1");  // a repeat side by side
    if (i % 9000 == 0) round.push_back("no address " + std::to_string(i));
  }
  for (const std::size_t threads : {1, 3}) {
    FirstSeen seen(Mode::kIpv4, testing::testKeyHash(), threads);
    const std::string again = keepForgetAndKeepAgain(seen, before, round, true, threads);
    // Out of order: every key held is still seen, and the new ones new.
    std::string late;
    seen.keepNew(before[77] + "\n0.0.0.1\n" + round[5] + "\n0.0.0.1\n9.9.9.9\n", late);
    EXPECT_EQ(late, "0.0.0.1\n9.9.9.9\n") << threads << " threads";
    const auto keptAgain = static_cast<std::size_t>(std::count(again.begin(), again.end(), '\n'));
    EXPECT_EQ(seen.size(), before.size() + keptAgain + 2) << threads << " threads";
  }
}

// Batches prepared on one thread, where the batch filter, having found no
// repeats at first, lets batches full of them through for a while: the
// set drops those repeats itself.
TEST(FirstSeen, KeepsFirstsWhereBatchesGoUnfiltered) {
  std::vector<std::vector<std::string>> texts;
  for (int b = 0; b < 40; ++b) {
    texts.emplace_back();
    for (int i = 0; i < 3000; ++i) {
      const int n = b < 2 ? b * 3000 + i : i % 700 + (b % 3) * 500;
      texts.back().push_back(testing::ipv4Of(0x0a010000u + static_cast<std::uint32_t>(n)));
    }
  }
  FirstSeen seen(Mode::kIpv4, testing::testKeyHash());
  std::vector<std::string> all;
  std::string kept;
  for (const std::vector<std::string>& batch : texts) {
    const std::string lines = linesOf(batch);
    FirstSeen::Batch prepared;
    seen.prepare(lines, prepared);
    seen.keepNew(&prepared, 1, kept);
    all.insert(all.end(), batch.begin(), batch.end());
    ASSERT_EQ(kept, expectedFirsts(all)) << "batch " << all.size() / 3000;
  }
}

// A last line without its line break counts as the same entry as one with.
TEST(FirstSeen, TakesALastLineWithoutItsBreak) {
  FirstSeen seen(Mode::kIpv4, testing::testKeyHash());
  std::string kept;
  seen.keepNew("1.2.3.4\n1.2.3.5", kept);
  seen.keepNew("1.2.3.5\nx", kept);
  seen.keepNew("x\n", kept);
  EXPECT_EQ(kept, "1.2.3.4\n1.2.3.5x");
}

// Memory: at most kQuickGrowthBytes while the tables grow fast, and 1.5
// times the lines kept, growth included, past that (IPv4 goes on until
// its tables have grown by kGrowth).
TEST(FirstSeen, HoldsLessThanTheLinesItKept) {
  for (const Mode mode : {Mode::kIpv4, Mode::kMac}) {
    FirstSeen seen(mode, testing::testKeyHash());
    std::string kept;
    std::uint64_t state = 3;
    std::size_t keptBytes = 0;
    for (int round = 0; round < (mode == Mode::kIpv4 ? 350 : 60); ++round) {
      std::vector<std::string> texts;
      for (int i = 0; i < 10000; ++i) {
        const std::uint64_t v = testing::nextRandom(state);
        texts.push_back(mode == Mode::kIpv4 ? testing::ipv4Of(v >> 32) : testing::macOf(v, v >> 7));
      }
      kept.clear();
      seen.keepNew(linesOf(texts), kept);
      keptBytes += kept.size();
      const double bound = std::max(static_cast<double>(FirstSeen::kQuickGrowthBytes),
                                    1.5 * static_cast<double>(keptBytes));
      ASSERT_LE(static_cast<double>(seen.bytes()), bound + (1 << 20))
          << "after " << seen.size() << " entries";
    }
  }
}

}  // namespace
}  // namespace netsift
