// Cost per entry of sortEntries() and unique() on address lists of the
// shapes netsift meets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "extract/ipv4_text_test_util.h"
#include "extract/sort_unique.h"

namespace netsift {
namespace {

using testing::ipv4Text;

std::string macText(std::uint64_t v) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) s += ':';
    s += kHex[(v >> (8 * i + 4)) & 15];
    s += kHex[(v >> (8 * i)) & 15];
  }
  return s;
}

// `entries` texts drawn from `distinct` ones; with `skewed`, a few of them
// make up most of the list, as clients do in a server's log.
std::vector<std::string> makeTexts(std::size_t entries, std::size_t distinct, bool mac,
                                   bool skewed) {
  // The same lists on every run.
  bench::Rng rng(42);
  std::vector<std::string> pool;
  for (std::size_t i = 0; i < distinct; ++i) {
    const std::uint64_t v = rng.next();
    pool.push_back(mac ? macText(v) : ipv4Text(static_cast<std::uint32_t>(v)));
  }
  std::vector<std::string> texts;
  if (pool.empty()) return texts;
  texts.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t k = pool.size();
    std::uint64_t r = rng.next() % k;
    if (skewed) r = r * (rng.next() % k) / k;  // low indices favoured
    texts.push_back(pool[r]);
  }
  return texts;
}

EntryList listOf(const std::vector<std::string>& texts) {
  EntryList list;
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

enum class Op { kSort, kUnique, kSortThenUnique };

void run(benchmark::State& state, Op op, std::size_t entries, std::size_t distinct, bool mac,
         bool skewed) {
  const std::vector<std::string> texts = makeTexts(entries, distinct, mac, skewed);
  const EntryList source = listOf(texts);
  for (auto _ : state) {
    state.PauseTiming();
    EntryList list = listOf(texts);
    state.ResumeTiming();
    if (op == Op::kSort) {
      sortEntries(list);
      benchmark::DoNotOptimize(list.handles().data());
    } else if (op == Op::kUnique) {
      benchmark::DoNotOptimize(unique(std::move(list)).size());
    } else {
      sortEntries(list);
      benchmark::DoNotOptimize(unique(std::move(list)).size());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
}

// Log-like: ten million addresses from 65,536 clients, a few of them very
// frequent. Easy for the counts of repeated addresses: the distinct ones
// stay in cache.
BENCHMARK_CAPTURE(run, sort_ipv4_log, Op::kSort, 10'000'000, 65'536, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, unique_ipv4_log, Op::kUnique, 10'000'000, 65'536, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, sort_unique_ipv4_log, Op::kSortThenUnique, 10'000'000, 65'536, false, true)
    ->Unit(benchmark::kMillisecond);
// All distinct: two million different addresses. Hard: every lookup misses
// the cache and the sort has as many texts to order as the list has entries.
BENCHMARK_CAPTURE(run, sort_ipv4_distinct, Op::kSort, 2'000'000, 2'000'000, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, unique_ipv4_distinct, Op::kUnique, 2'000'000, 2'000'000, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, sort_unique_ipv4_distinct, Op::kSortThenUnique, 2'000'000, 2'000'000, false,
                  false)
    ->Unit(benchmark::kMillisecond);
// MAC addresses: 17 bytes, longer than one key word, from 10,000 devices.
BENCHMARK_CAPTURE(run, sort_unique_mac, Op::kSortThenUnique, 2'000'000, 10'000, true, false)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace netsift

BENCHMARK_MAIN();
