// gen_crowded: writes short lines of addresses whose keys crowd one place
// of a set's tables under a hash that is known beforehand, and beside them
// the same number of random addresses in the same pattern: the input an
// attacker could write into a log to make netsift slow, and what it costs
// without the crowding.
//
//   gen_crowded --target table|filter|shard --keys N [--repeat R] [--mac]
//               [--random] [--seeded A B] OUT
//
// The known hash is the unkeyed one of earlier netsift versions (mix64 of
// the key), or with --seeded the KeyHash of seed words A and B (a seed that
// leaked). What crowds under it:
//   table   -u's table and the top two bits of its home: (hash & 0x00C00000000003FF) == 0
//   filter  the batch filter's home: the top 12 bits of key * multiplier are 0
//           (0x9e3779b97f4a7c15 for the unkeyed rule)
//   shard   the counts' shard and the top six bits below it: (hash & 0xFFFC000000000000) == 0
// N distinct keys are written, R times over (R rounds of the N lines in one
// order: -s counts each R times). --random writes N distinct random
// addresses instead, in the same pattern. IPv4 texts are walked with every
// leading-zero form; MAC texts in both forms, every case and separator.
// The same arguments always give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "corpus.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/key_hash.h"

namespace {

using netsift::KeyHash;

// The hash of earlier versions: no seed.
std::uint64_t unkeyedHash(std::uint64_t key) {
  std::uint64_t h = (key ^ (key >> 31)) * 0xbf58476d1ce4e5b9u;
  h = (h ^ (h >> 29)) * 0x94d049bb133111ebu;
  return h ^ (h >> 32);
}

enum class Target { kTable, kFilter, kShard };

struct Rule {
  Target target;
  bool seeded = false;
  KeyHash hash{netsift::HashSeed{}};
  bool crowds(std::uint64_t key) const {
    const std::uint64_t h = seeded ? hash(key) : unkeyedHash(key);
    switch (target) {
      case Target::kTable:
        return (h & 0x00C00000000003FFu) == 0;
      case Target::kFilter:
        return (key * (seeded ? hash.multiplier() : 0x9e3779b97f4a7c15u)) >> 52 == 0;
      case Target::kShard:
        return (h & 0xFFFC000000000000u) == 0;
    }
    return false;
  }
};

// The packed key of an IPv4 text built octet by octet: four bits a byte,
// the byte less 0x2d (packed_key.h).
struct Octet {
  std::uint64_t nibbles;
  unsigned length;
};

// Octet v in form f (0: no leading zero, 1: to two digits, 2: to three),
// or length 0 where the form is the same as a shorter one.
Octet octetOf(unsigned v, unsigned form) {
  const unsigned digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
  const unsigned length = form == 0 ? digits : form + 1;
  if (length < digits || (form != 0 && length == digits)) return {0, 0};
  std::uint64_t n = 0;
  unsigned d = 1;
  for (unsigned i = 1; i < length; ++i) d *= 10;
  for (unsigned i = 0; i < length; ++i, d /= 10) n = n << 4 | ((v / d) % 10 + '0' - 0x2d);
  return {n, length};
}

// An IPv4 key from a random word: the address and each octet's form.
bool ipv4Key(std::uint64_t word, std::uint64_t* key) {
  std::uint64_t n = 0;
  unsigned length = 0;
  for (int o = 0; o < 4; ++o) {
    const Octet octet = octetOf(static_cast<unsigned>(word >> (8 * o)) & 255,
                                static_cast<unsigned>((word >> (32 + 2 * o)) % 3));
    if (octet.length == 0) return false;
    if (o != 0) {
      n = n << 4 | ('.' - 0x2d);
      ++length;
    }
    n = n << (4 * octet.length) | octet.nibbles;
    length += octet.length;
  }
  *key = n << (4 * (16 - length));
  return true;
}

// A key of the mode from a random word.
bool keyOf(bool mac, std::uint64_t word, std::uint64_t* key) {
  if (!mac) return ipv4Key(word, key);
  *key = (word % netsift::kMacTexts) << 4;
  return true;
}

// n keys that crowd under `rule` (or with `random`, any), in 64 parts
// walked on all CPUs; the same keys whatever the CPUs.
std::vector<std::uint64_t> keysFor(const Rule& rule, bool mac, bool random, std::size_t n) {
  constexpr std::size_t kParts = 64;
  std::vector<std::vector<std::uint64_t>> parts(kParts);
  // Part p walks its own stretch of words, apart from the others' by more
  // than any part walks.
  auto walkPart = [&](std::size_t p, std::size_t want, std::vector<std::uint64_t>& out) {
    netsift::bench::Rng words(unkeyedHash(p + 1) ^ 0x1234567);
    std::unordered_set<std::uint64_t> seen;
    while (out.size() < want) {
      std::uint64_t key = 0;
      if (!keyOf(mac, words.next(), &key)) continue;
      if ((random || rule.crowds(key)) && seen.insert(key).second) out.push_back(key);
    }
  };
  auto walk = [&](std::size_t p) { walkPart(p, n / kParts + (p < n % kParts ? 1 : 0), parts[p]); };
  std::vector<std::thread> threads;
  const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t t = 0; t < cpus; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t p = t; p < kParts; p += cpus) walk(p);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::uint64_t> keys;
  std::unordered_set<std::uint64_t> all;
  for (const auto& part : parts) {
    for (const std::uint64_t k : part) {
      if (all.insert(k).second) keys.push_back(k);
    }
  }
  // Two parts may meet a key alike: parts after the 64 make up for those,
  // so that there are n distinct keys.
  for (std::size_t p = kParts; keys.size() < n; ++p) {
    std::vector<std::uint64_t> more;
    walkPart(p, n - keys.size(), more);
    for (const std::uint64_t k : more) {
      if (all.insert(k).second) keys.push_back(k);
    }
  }
  return keys;
}

int usage() {
  std::fprintf(stderr,
               "usage: gen_crowded --target table|filter|shard --keys N [--repeat R] [--mac] "
               "[--random] [--seeded A B] OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Rule rule{Target::kTable};
  bool mac = false;
  bool random = false;
  std::size_t n = 0;
  std::size_t repeat = 1;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--target" && i + 1 < argc) {
      const std::string_view t = argv[++i];
      rule.target = t == "table"    ? Target::kTable
                    : t == "filter" ? Target::kFilter
                                    : Target::kShard;
      if (t != "table" && t != "filter" && t != "shard") return usage();
    } else if (a == "--keys" && i + 1 < argc) {
      n = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--mac") {
      mac = true;
    } else if (a == "--random") {
      random = true;
    } else if (a == "--seeded" && i + 2 < argc) {
      rule.seeded = true;
      const std::uint64_t words0 = std::strtoull(argv[i + 1], nullptr, 0);
      const std::uint64_t words1 = std::strtoull(argv[i + 2], nullptr, 0);
      rule.hash = KeyHash(netsift::HashSeed{{words0, words1}});
      i += 2;
    } else if (out == nullptr && !a.starts_with("--")) {
      out = argv[i];
    } else {
      return usage();
    }
  }
  if (out == nullptr || n == 0 || repeat == 0) return usage();
  const std::vector<std::uint64_t> keys = keysFor(rule, mac, random, n);
  std::string lines;
  char text[netsift::kEntryTextRoom];
  for (const std::uint64_t key : keys) {
    const std::size_t length =
        netsift::entryText(mac ? netsift::Mode::kMac : netsift::Mode::kIpv4, key, text);
    lines.append(text, length);
    lines += '\n';
  }
  const std::string tmp = std::string(out) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    std::perror(tmp.c_str());
    return 1;
  }
  bool ok = true;
  for (std::size_t r = 0; r < repeat && ok; ++r)
    ok = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), out) != 0) {
    std::perror(out);
    return 1;
  }
  return 0;
}
