// Lists of entry texts that the tests of first_seen.h and entry_counts.h
// hold against std::unordered_set and std::map: the shapes that matter to
// a set of keys (repeats, growth, texts that are prefixes of each other or
// differ in case or separators, texts with no key).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "extract/scan/ipv4_text_test_util.h"
#include "extract/scan/scanner.h"
#include "extract/sets/key_hash.h"

namespace netsift::testing {

struct EntryListCase {
  const char* name;
  Mode mode;
  std::vector<std::string> texts;
};

// The tests' hash: a fixed seed, so that a failure comes back run after run.
inline KeyHash testKeyHash() { return KeyHash(HashSeed{{0x5eed0f7e57ab1e5u, 0x0ddba11c0ffee42u}}); }

inline std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

inline std::string ipv4Of(std::uint64_t v) { return ipv4Text(static_cast<std::uint32_t>(v)); }

// A MAC text of `v` in one of its forms, cases and separator mixes.
inline std::string macOf(std::uint64_t v, std::uint64_t style) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  std::string s;
  const bool dotted = style % 3 == 0;
  for (int i = 0; i < 12; ++i) {
    const char* digits = (style >> (4 + i)) & 1 ? kUpper : kLower;
    if (dotted && i > 0 && i % 4 == 0) s += '.';
    if (!dotted && i > 0 && i % 2 == 0) s += (style >> (20 + i)) & 1 ? ':' : '-';
    s += digits[(v >> (4 * i)) & 15];
  }
  return s;
}

// The line "text\n" of every text, back to back.
inline std::string linesOf(const std::vector<std::string>& texts, std::size_t from = 0,
                           std::size_t to = SIZE_MAX) {
  std::string lines;
  for (std::size_t i = from; i < texts.size() && i < to; ++i) lines += texts[i] + '\n';
  return lines;
}

// The lines of the first occurrences of `texts`, by the book.
inline std::string expectedFirsts(const std::vector<std::string>& texts) {
  std::unordered_set<std::string> seen;
  std::string kept;
  for (const std::string& t : texts) {
    if (seen.insert(t).second) kept += t + '\n';
  }
  return kept;
}

// Lists in text order (as from sort(1): repeats side by side), whole or
// for a while.
inline void addCasesInTextOrder(std::vector<EntryListCase>& cases, std::uint64_t& state) {
  {
    // With a few texts without a key among them; then out of order, repeats of the
    // keys held in order among new ones; then in order again.
    EntryListCase c{"in text order, then not", Mode::kIpv4, {}};
    std::vector<std::string> pool;
    for (std::uint64_t i = 0; i < 30000; ++i) pool.push_back(ipv4Of(nextRandom(state) % 20000));
    std::sort(pool.begin(), pool.end());
    for (std::size_t i = 0; i < pool.size(); ++i) {
      c.texts.push_back(i % 7000 == 3 ? std::string("x") + std::to_string(i % 2) : pool[i]);
    }
    for (std::uint64_t i = 0; i < 20000; ++i) c.texts.push_back(ipv4Of(nextRandom(state) % 40000));
    c.texts.insert(c.texts.end(), pool.begin(), pool.end());
    cases.push_back(std::move(c));
  }
  {
    // MACs in text order throughout, each form's run after the other's.
    EntryListCase c{"macs in text order", Mode::kMac, {}};
    for (std::uint64_t i = 0; i < 40000; ++i) {
      const std::uint64_t k = nextRandom(state) % 30000;
      c.texts.push_back(macOf(k * 0x9e3779b97f4a7c15ULL, k * 0xbf58476d1ce4e5b9ULL));
    }
    std::sort(c.texts.begin(), c.texts.end());
    cases.push_back(std::move(c));
  }
}

inline std::vector<EntryListCase> entryListCases() {
  std::vector<EntryListCase> cases;
  cases.push_back({"empty", Mode::kIpv4, {}});
  cases.push_back({"all equal", Mode::kIpv4, std::vector<std::string>(3000, "10.0.0.1")});
  cases.push_back({"prefixes",
                   Mode::kIpv4,
                   {"1.2.3.4", "1.2.3.45", "1.2.3.4", "1.2.3.456", "1.2.3.45", "1.2.3.4", "1.2.3.4",
                    "11.2.3.4", "1.22.3.4", "1.2.3.4"}});
  cases.push_back({"leading zeros",
                   Mode::kIpv4,
                   {"1.2.3.4", "01.2.3.4", "001.2.3.4", "1.2.3.04", "01.2.3.4", "1.2.3.4",
                    "000.000.000.000", "0.0.0.0", "000.000.000.000"}});
  cases.push_back(
      {"mac case and separators",
       Mode::kMac,
       {"aa:bb:cc:dd:ee:ff", "AA:bb:cc:dd:ee:ff", "aa-bb-cc-dd-ee-ff", "aa:bb-cc:dd:ee:ff",
        "aabb.ccdd.eeff", "AABB.CCDD.EEFF", "aa:bb:cc:dd:ee:ff", "aabb.ccdd.eeff",
        "00-11-22-33-44-55", "0011.2233.4455", "00:11:22:33:44:55", "0011.2233.4455"}});
  cases.push_back({"texts without a key, ipv4",
                   Mode::kIpv4,
                   {"1.2.3.4", "aa:bb:cc:dd:ee:ff", "", "1.2.3.4", "", "192.168.100.2001", "1-2",
                    "1.2.3.4 ", std::string("1.2\0", 4), "\xff\xfe", "aa:bb:cc:dd:ee:ff",
                    std::string(255, 'x'), "1.2.3", "1.2.3.45", std::string(255, 'x')}});
  cases.push_back({"texts without a key, mac",
                   Mode::kMac,
                   {"aa:bb:cc:dd:ee:ff", "1.2.3.4", "aa:bb:cc:dd:ee:f", "aa:bb:cc:dd:ee:fff",
                    "aa.bb.cc.dd.ee.ff", "gg:bb:cc:dd:ee:ff", "aabb.ccdd.eeff.", "aabb-ccdd-eeff",
                    "aa:bb:cc:dd:ee:ff", "1.2.3.4", "", "aabbccddeeff", "aa:bb:cc:dd:ee:fg"}});
  std::uint64_t state = 7;
  {
    // A few texts without a key among them, repeated.
    EntryListCase c{"all distinct, growing", Mode::kIpv4, {}};
    for (std::uint64_t i = 0; i < 150000; ++i) {
      c.texts.push_back(i % 5000 == 7 ? std::string("x") + std::to_string(i % 3)
                                      : ipv4Of(nextRandom(state) >> 32));
    }
    cases.push_back(std::move(c));
  }
  {
    EntryListCase c{"random from a small pool", Mode::kIpv4, {}};
    for (std::uint64_t i = 0; i < 50000; ++i) c.texts.push_back(ipv4Of(nextRandom(state) % 700));
    cases.push_back(std::move(c));
  }
  {
    // A burst of a few addresses, then many others: nothing learned from
    // the start may hold for the rest.
    EntryListCase c{"burst then distinct", Mode::kIpv4, {}};
    for (std::uint64_t i = 0; i < 20000; ++i) c.texts.push_back(ipv4Of(i % 100));
    for (std::uint64_t i = 0; i < 60000; ++i) c.texts.push_back(ipv4Of(nextRandom(state) >> 32));
    cases.push_back(std::move(c));
  }
  {
    EntryListCase c{"macs, half repeated", Mode::kMac, {}};
    // Four forms of each address: case and separators differ.
    for (std::uint64_t i = 0; i < 60000; ++i) {
      const std::uint64_t k = nextRandom(state) % 30000;
      c.texts.push_back(macOf((k / 4) * 0x9e3779b97f4a7c15ULL, k * 0xbf58476d1ce4e5b9ULL));
    }
    cases.push_back(std::move(c));
  }
  addCasesInTextOrder(cases, state);
  return cases;
}

}  // namespace netsift::testing
