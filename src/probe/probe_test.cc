/*
 * Runs the probe functions against fake programs that follow a rule text, then compares the
 * returned lists and, in some tests, the logged command lines. Rules have to be set before the
 * call they are meant for, since the programs run during it. Runs overlap, so results are checked
 * in entry order but logs only after sorting or by properties that hold for every run. Delays in
 * the rules make early entries finish late, which shows that result order does not come from
 * timing.
 */
#include "probe/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_probes.h"
#include "support/environment.h"

namespace netsift {
namespace {

using probe_testing::FakeProbes;
using probe_testing::FakeRun;
using testing::ScopedEnv;

using Argvs = std::vector<std::vector<std::string>>;

class ProbeTest : public ::testing::Test {
 protected:
  // The logged argument vectors, sorted (runs overlap, so their log order is
  // not fixed).
  Argvs sortedArgvs() {
    Argvs out;
    for (const FakeRun& r : fakes_.runs()) out.push_back(r.argv);
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeProbes fakes_;
  // Must stay below fakes_, whose env() initialises it: members are built in declaration order and
  // destroyed in reverse.
  ScopedEnv env_{fakes_.env()};
};

// The views in kept refer to string literals, which last for the whole program, so a row need not
// own that text.
struct FilterCase {
  const char* what;
  const char* rules;
  EntryList entries;
  bool mac;
  std::vector<std::string_view> kept;  // in entry order
};

TEST_F(ProbeTest, FilterPingable) {
  // In the third row entries 2 and 4 have no delay, entry 3 has 250 and entry 1 has 500, so they
  // tend to end as 2, 4, 3, 1. The result must still be 1, 3, 4, because each answer goes into its
  // entry's slot and the slots are read in order afterwards.
  const FilterCase cases[] = {
      {"exit 0 answers; failure, death and a missing rule do not",
       "ping 127.0.0.1 exit=0\nping 127.0.0.2 exit=1\nping 127.0.0.3 signal=9\n",
       {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"},
       false,
       {"127.0.0.1"}},
      {"repeats probed and kept each time",
       "ping * exit=0\n",
       {"127.0.0.9", "127.0.0.9"},
       false,
       {"127.0.0.9", "127.0.0.9"}},
      {"entry order when the last finishes first",
       "ping 127.0.0.1 sleep=500\nping 127.0.0.2 exit=1\nping 127.0.0.3 sleep=250\n"
       "ping * exit=0\n",
       {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"},
       false,
       {"127.0.0.1", "127.0.0.3", "127.0.0.4"}},
      {"MAC uses arping",
       "arping 00:11:22:33:44:55 exit=0\nping * exit=0\n",
       {"00:11:22:33:44:55", "00-11-22-33-44-66"},
       true,
       {"00:11:22:33:44:55"}},
      {"no entry answers", "* * exit=1\n", {"127.0.0.1"}, false, {}},
      {"empty list", "* * exit=0\n", {}, false, {}},
  };
  for (const FilterCase& c : cases) {
    fakes_.setRules(c.rules);
    EXPECT_EQ(filterPingable(c.entries, c.mac).views(), c.kept) << c.what;
  }
}

TEST_F(ProbeTest, ProbeArguments) {
  fakes_.setRules("* * exit=0\n");
  // The padded address must reach ping exactly as written, not in a normalised form.
  EXPECT_EQ(filterPingable({"127.0.0.1", "127.000.0.01"}, false).size(), 2u);
  EXPECT_EQ(filterPingable({"aa:BB:cc:00:11:22"}, true).size(), 1u);
  EXPECT_TRUE(isPingable("127.0.0.5", false));
  EXPECT_TRUE(isPingable("00-11-22-33-44-55", true));
  EXPECT_EQ(sortedArgvs(), (Argvs{
                               {"arping", "-c", "1", "-w", "5000000", "00-11-22-33-44-55"},
                               {"arping", "-c", "1", "-w", "5000000", "aa:BB:cc:00:11:22"},
                               {"ping", "-c", "1", "-w", "1", "127.0.0.1"},
                               {"ping", "-c", "1", "-w", "1", "127.0.0.5"},
                               {"ping", "-c", "1", "-w", "1", "127.000.0.01"},
                           }));
  fakes_.setRules("* * exit=1\n");
  EXPECT_FALSE(isPingable("127.0.0.5", false));
  EXPECT_FALSE(isPingable("00-11-22-33-44-55", true));
}

TEST_F(ProbeTest, MissingProgramsDropEverything) {
  // Replaces the fixture's PATH for this test only. The lookup then finds no program, and a run
  // that cannot start must give the same fallback as one that fails: the bare entry for IPv4, the
  // entry plus a line break for MAC.
  ScopedEnv noBin({"PATH=/nonexistent"});
  EXPECT_TRUE(filterPingable({"127.0.0.1"}, false).empty());
  EXPECT_TRUE(filterPingable({"00:11:22:33:44:55"}, true).empty());
  EXPECT_EQ(resolveEntries({"127.0.0.1"}, false), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolveEntries({"00:11:22:33:44:55"}, true),
            std::vector<std::string>{"00:11:22:33:44:55\n"});
}

TEST_F(ProbeTest, ResolveIpv4) {
  // Address 3 has two spaces after "pointer", so no name is found. Address 4 prints a usable name
  // but exits with 1, and the output of a failed run is not searched. Address 5 writes only to
  // standard error, which shares the captured pipe.
  fakes_.setRules(
      "host 127.0.0.1 out=1.0.0.127.in-addr.arpa\\sdomain\\sname\\spointer\\slocalhost.\\n\n"
      "host 127.0.0.2 out=a\\sPOINTER\\sfirst.\\nb\\spointer\\ssecond.\\n\n"
      "host 127.0.0.3 out=x\\spointer\\s\\sspaced\\n\n"
      "host 127.0.0.4 out=x\\spointer\\sname.example\\n exit=1\n"
      "host 127.0.0.5 err=;;\\spointer\\sfrom-stderr\n"
      "host 127.0.0.6 out=Host\\snot\\sfound\\n exit=1\n"
      "host 127.0.0.7 signal=9\n");
  const EntryList entries = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                             "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.1"};
  EXPECT_EQ(resolveEntries(entries, false), (std::vector<std::string>{
                                                "127.0.0.1  localhost.",
                                                "127.0.0.2  first.",
                                                "127.0.0.3",
                                                "127.0.0.4",
                                                "127.0.0.5  from-stderr",
                                                "127.0.0.6",
                                                "127.0.0.7",
                                                "127.0.0.1  localhost.",
                                            }));
  // Eight entries need eight runs: the repeated address is looked up again, and a failed lookup is
  // not retried.
  EXPECT_EQ(fakes_.runs().size(), entries.size());
  for (const FakeRun& r : fakes_.runs()) {
    // Fatal on purpose, so that argv[0] is not read from an empty vector.
    ASSERT_EQ(r.argv.size(), 2u);
    EXPECT_EQ(r.argv[0], "host");
  }
}

TEST_F(ProbeTest, ResolveKeepsEntryOrderWhenTheLastFinishesFirst) {
  // For MAC entries first=-c matches only the second run. The quiet probe starts with -q and falls
  // through to the last arping rule, whose "three" is discarded because that run is not captured.
  fakes_.setRules(
      "host 127.0.0.1 sleep=500 out=pointer\\sone\n"
      "host 127.0.0.2 sleep=250 out=pointer\\stwo\n"
      "host 127.0.0.3 out=pointer\\sthree\n"
      "arping 00:00:00:00:00:01 first=-c sleep=500 out=one\\n\n"
      "arping 00:00:00:00:00:02 first=-c sleep=250 out=two\\n\n"
      "arping * out=three\\n\n");
  EXPECT_EQ(resolveEntries({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, false),
            (std::vector<std::string>{"127.0.0.1  one", "127.0.0.2  two", "127.0.0.3  three"}));
  EXPECT_EQ(resolveEntries({"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"}, true),
            (std::vector<std::string>{"one\n", "two\n", "three\n"}));
}

TEST_F(ProbeTest, ResolveMac) {
  // The first=-q rule has to come before the general one for the same address, so that the quiet
  // probe takes it and only the second run reaches the general rule.
  fakes_.setRules(
      // a: both runs succeed; the answer is copied whole, stderr included.
      "arping 00:00:00:00:00:0a first=-q exit=0\n"
      "arping 00:00:00:00:00:0a out=reply\\sfrom\\s err=(err)\\s out=a\\n\n"
      // b: the quiet probe fails, so the second run never happens.
      "arping 00:00:00:00:00:0b first=-q exit=1\n"
      "arping 00:00:00:00:00:0b out=never\n"
      // c: the second run fails; what it wrote is dropped.
      "arping 00:00:00:00:00:0c first=-q exit=0\n"
      "arping 00:00:00:00:00:0c out=partial exit=1\n"
      // d: an answer without a final line break stays that way.
      "arping 00:00:00:00:00:0d first=-q exit=0\n"
      "arping 00:00:00:00:00:0d out=no-break\n"
      // e: the second run is killed.
      "arping 00:00:00:00:00:0e first=-q exit=0\n"
      "arping 00:00:00:00:00:0e out=x signal=9\n");
  const EntryList entries = {"00:00:00:00:00:0a", "00:00:00:00:00:0b", "00:00:00:00:00:0c",
                             "00:00:00:00:00:0d", "00:00:00:00:00:0e"};
  EXPECT_EQ(resolveEntries(entries, true), (std::vector<std::string>{
                                               "reply from (err) a\n",
                                               "00:00:00:00:00:0b\n",
                                               "00:00:00:00:00:0c\n",
                                               "no-break",
                                               "00:00:00:00:00:0e\n",
                                           }));
  // Nine runs are expected for five entries: five quiet probes and four second runs. Entries c and
  // e still count twice, since their second run started and only its result was dropped.
  Argvs want;
  for (const std::string_view e : entries) {
    want.push_back({"arping", "-q", "-c", "1", "-w", "5000000", std::string(e)});
    if (e != "00:00:00:00:00:0b") want.push_back({"arping", "-c", "1", std::string(e)});
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sortedArgvs(), want);
}

TEST_F(ProbeTest, ResolveEmptyListRunsNothing) {
  // With no tasks runTasks returns before it plans or starts anything, so the log must stay empty
  // too.
  EXPECT_TRUE(resolveEntries({}, false).empty());
  EXPECT_TRUE(resolveEntries({}, true).empty());
  EXPECT_TRUE(fakes_.runs().empty());
}

}  // namespace
}  // namespace netsift
