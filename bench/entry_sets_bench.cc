// Cost per entry and peak memory per distinct entry of FirstSeen (-u as
// the input streams) and EntryCounts (-s), over the mixes netsift meets:
// 2,000,000 and 20,000,000 entries drawn from pools of 1,000 addresses
// (easy: the set stays in cache), 10%, 50% and 100% of the entries (hard:
// most lookups miss the cache, and at 100% every one adds), in random
// order, and after a burst of 65,536 lines from 100 addresses (a set that
// judged the list by its start would be wrong for the rest). MAC lists of
// 2,000,000 entries, all distinct, in mixed forms.
//
// The lines come in runs of 2 MiB, as a list of texts hands them out.
// Counters:
//   ns_per_entry      wall time over the entries;
//   scan_ns_per_entry one thread's plain extraction of the same lines, the
//                     yardstick (-u must stay within 1.3 times plain,
//                     -s within 1.5 times, when plain runs on all cores);
//   peak_per_distinct the peak resident bytes added by the run (VmHWM,
//                     reset first) per distinct entry;
//   peak_per_line     the same over the bytes of the distinct lines: the
//                     target is at most 1.5.
// Threads: fs_* use one thread; fs_prepared_* make the keys on all cores
// first, then time the ordered part alone, on one thread, and
// fs_threads_* the same on all cores; counts_* add from all cores and sort
// on all cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "extract/scan/scanner.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/first_seen.h"
#include "extract/sets/key_hash.h"

namespace netsift {
namespace {

constexpr std::size_t kRunBytes = std::size_t{2} << 20;

std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The i-th pool address: distinct i give distinct addresses (a bijection
// on 32 bits).
std::uint32_t poolValue(std::uint64_t i) {
  auto x = static_cast<std::uint32_t>(i) * 0x9e3779b1u;
  x ^= x >> 16;
  return x * 0x85ebca6bu;
}

void appendIpv4(std::string& out, std::uint32_t v) {
  for (int b = 3; b >= 0; --b) {
    out += std::to_string((v >> (8 * b)) & 255);
    if (b != 0) out += '.';
  }
  out += '\n';
}

void appendMac(std::string& out, std::uint64_t v) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = (v >> 60) & 1 ? kUpper : kLower;
  const bool dotted = (v >> 61) % 3 == 0;
  for (int i = 0; i < 12; ++i) {
    if (dotted && i > 0 && i % 4 == 0) out += '.';
    if (!dotted && i > 0 && i % 2 == 0) out += (v >> (48 + i)) & 1 ? ':' : '-';
    out += digits[(v >> (4 * i)) & 15];
  }
  out += '\n';
}

struct Mix {
  std::string lines;
  std::vector<std::string_view> runs;
  std::size_t entries = 0;
  std::size_t distinct = 0;
  std::size_t distinctBytes = 0;  // of the distinct lines
};

// `entries` lines from a pool of `pool` addresses (pool == entries: each
// once), after `burst` lines from 100 addresses.
Mix makeMix(std::size_t entries, std::size_t pool, std::size_t burst, bool mac) {
  Mix mix;
  std::uint64_t state = 11;
  mix.lines.reserve(entries * (mac ? 18 : 16));
  for (std::size_t i = 0; i < entries; ++i) {
    std::uint64_t index = 0;
    if (i < burst) {
      index = (std::uint64_t{1} << 40) + i % 100;
    } else if (pool >= entries) {
      index = i;
    } else {
      index = nextRandom(state) % pool;
    }
    if (mac) {
      appendMac(mix.lines, nextRandom(index));
    } else {
      appendIpv4(mix.lines, poolValue(index ^ (index >> 40)));
    }
  }
  mix.entries = entries;
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(std::min(entries, pool + 200));
    for (std::size_t from = 0; from < mix.lines.size();) {
      const std::size_t end = mix.lines.find('\n', from);
      if (seen.emplace(mix.lines.data() + from, end - from).second)
        mix.distinctBytes += end + 1 - from;
      from = end + 1;
    }
    mix.distinct = seen.size();
  }
  for (std::size_t from = 0; from < mix.lines.size();) {
    std::size_t cut = std::min(mix.lines.size(), from + kRunBytes);
    if (cut < mix.lines.size()) cut = mix.lines.rfind('\n', cut - 1) + 1;
    mix.runs.emplace_back(mix.lines.data() + from, cut - from);
    from = cut;
  }
  return mix;
}

// Resident and peak resident bytes (VmRSS, VmHWM); resetPeak() sets the
// peak to what is resident now.
std::size_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0) return std::stoull(line.substr(n + 1)) * 1024;
  }
  return 0;
}
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void report(benchmark::State& state, const Mix& mix, double seconds, std::size_t peak,
            double scanNs) {
  const double entries = static_cast<double>(mix.entries);
  state.counters["ns_per_entry"] = seconds * 1e9 / entries;
  state.counters["scan_ns_per_entry"] = scanNs;
  state.counters["distinct"] = static_cast<double>(mix.distinct);
  state.counters["peak_per_distinct"] =
      static_cast<double>(peak) / static_cast<double>(mix.distinct);
  state.counters["peak_per_line"] =
      static_cast<double>(peak) / static_cast<double>(mix.distinctBytes);
}

double scanNsPerEntry(const Mix& mix, Mode mode) {
  EntryList scratch(EntryList::Form::kTextsOnly);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string_view run : mix.runs) {
    scanAddresses(run, mode, BlockEnd::kInputEnds, scratch);
    scratch.clear();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() * 1e9 / static_cast<double>(mix.entries);
}

enum class Op { kFirstSeen, kFirstSeenPrepared, kFirstSeenThreads, kCounts };

void run(benchmark::State& state, Op op, std::size_t entries, std::size_t pool, bool burst,
         bool mac) {
  const Mix mix = makeMix(entries, pool, burst ? 65536 : 0, mac);
  const Mode mode = mac ? Mode::kMac : Mode::kIpv4;
  const double scanNs = scanNsPerEntry(mix, mode);
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::size_t peak = 0;
    double seconds = 0;
    std::string out;
    if (op == Op::kCounts) {
      resetPeak();
      const std::size_t before = statusBytes("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      {
        EntryCounts counts(mode, KeyHash(drawHashSeed()));
        std::vector<std::thread> adders;
        for (std::size_t t = 0; t < threads; ++t) {
          adders.emplace_back([&, t] {
            for (std::size_t r = t; r < mix.runs.size(); r += threads) counts.add(mix.runs[r]);
          });
        }
        for (std::thread& a : adders) a.join();
        const std::chrono::duration<double> added = std::chrono::steady_clock::now() - start;
        state.counters["add_ns_per_entry"] = added.count() * 1e9 / static_cast<double>(mix.entries);
        std::uint64_t sum = 0;
        // What -s prints: every line as often as counted.
        counts.forEachSortedRun([&](std::string_view run) { sum += run.size() + run[0]; });
        benchmark::DoNotOptimize(sum);
        peak = statusBytes("VmHWM:") - before;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      seconds = took.count();
    } else {
      out.reserve(kRunBytes);
      std::vector<FirstSeen::Batch> batches;
      if (op != Op::kFirstSeen) {
        // Keys made on all cores beforehand; the ordered part is timed alone.
        batches.resize(mix.runs.size());
        FirstSeen maker(mode, KeyHash(drawHashSeed()));
        std::vector<std::thread> preparers;
        for (std::size_t t = 0; t < threads; ++t) {
          preparers.emplace_back([&, t] {
            for (std::size_t r = t; r < mix.runs.size(); r += threads)
              maker.prepare(mix.runs[r], batches[r]);
          });
        }
        for (std::thread& p : preparers) p.join();
      }
      resetPeak();
      const std::size_t before = statusBytes("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      {
        FirstSeen seen(mode, KeyHash(drawHashSeed()), op == Op::kFirstSeenThreads ? 0 : 1);
        std::size_t kept = 0;
        for (std::size_t r = 0; r < mix.runs.size(); ++r) {
          out.clear();
          if (op != Op::kFirstSeen) {
            seen.keepNew(&batches[r], 1, out);
          } else {
            seen.keepNew(mix.runs[r], out);
          }
          kept += out.size();
        }
        benchmark::DoNotOptimize(kept);
        peak = statusBytes("VmHWM:") - before;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      seconds = took.count();
    }
    state.SetIterationTime(seconds);
    report(state, mix, seconds, peak, scanNs);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
}

void mixes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
}

#define ENTRY_SETS(op, name, entries)                                                         \
  BENCHMARK_CAPTURE(run, name##_pool1000_##entries, op, entries, 1000, false, false)          \
      ->Apply(mixes);                                                                         \
  BENCHMARK_CAPTURE(run, name##_10pc_##entries, op, entries, entries / 10, false, false)      \
      ->Apply(mixes);                                                                         \
  BENCHMARK_CAPTURE(run, name##_50pc_##entries, op, entries, entries / 2, false, false)       \
      ->Apply(mixes);                                                                         \
  BENCHMARK_CAPTURE(run, name##_100pc_##entries, op, entries, entries, false, false)          \
      ->Apply(mixes);                                                                         \
  BENCHMARK_CAPTURE(run, name##_burst_100pc_##entries, op, entries, entries, true, false)     \
      ->Apply(mixes);                                                                         \
  BENCHMARK_CAPTURE(run, name##_burst_10pc_##entries, op, entries, entries / 10, true, false) \
      ->Apply(mixes)

ENTRY_SETS(Op::kFirstSeen, fs, 2000000);
ENTRY_SETS(Op::kFirstSeen, fs, 20000000);
ENTRY_SETS(Op::kFirstSeenPrepared, fs_prepared, 2000000);
ENTRY_SETS(Op::kFirstSeenPrepared, fs_prepared, 20000000);
ENTRY_SETS(Op::kFirstSeenThreads, fs_threads, 2000000);
ENTRY_SETS(Op::kFirstSeenThreads, fs_threads, 20000000);
ENTRY_SETS(Op::kCounts, counts, 2000000);
ENTRY_SETS(Op::kCounts, counts, 20000000);
// MAC lists: all distinct, in mixed forms and cases.
BENCHMARK_CAPTURE(run, fs_mac_100pc_2000000, Op::kFirstSeen, 2000000, 2000000, false, true)
    ->Apply(mixes);
BENCHMARK_CAPTURE(run, counts_mac_100pc_2000000, Op::kCounts, 2000000, 2000000, false, true)
    ->Apply(mixes);

}  // namespace
}  // namespace netsift

BENCHMARK_MAIN();
