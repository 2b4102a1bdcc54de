// Throughput of the address scanner on fixed inputs of 4 MiB.
//
//   scanner_bench [--benchmark_filter=REGEX] ...
//
// Each input is built from a fixed seed before timing starts, so runs compare.
// The figure to read is bytes_per_second; "entries" is the number found.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/entry_list.h"
#include "corpus.h"
#include "extract/scan/block_scanner.h"
#include "extract/scan/scanner.h"

namespace netsift::bench {
namespace {

constexpr std::size_t kInputSize = std::size_t{4} << 20;

// Fills a buffer of kInputSize bytes by calling `line` until it is full.
template <typename LineFn>
std::string fill(LineFn line) {
  std::string s;
  s.reserve(kInputSize + 256);
  Rng rng(42);
  while (s.size() < kInputSize) line(rng, s);
  return s;
}

// Web-server access log with DHCP and application lines: the usual input.
// About one address per 160 bytes; the letters in URLs and user agents are
// skipped at once, the dates and version numbers start candidates that fail.
std::string accessLog() { return makeCorpus(1, Profile::kMixed, kInputSize); }

// Application lines: dotted numbers everywhere ("10.0.19045.3570", "2.044s"),
// almost no address. Hard: many candidates, each rejected a few bytes in.
std::string appLines() { return makeCorpus(3, Profile::kSparse, kInputSize); }

// Words and spaces, not one digit. Easy: no position can start an address.
std::string prose() {
  constexpr std::string_view kWords[] = {"the ",   "quick ", "brown ", "fox ",
                                         "jumps ", "over ",  "lazy ",  "dogs\n"};
  return fill([&](Rng& rng, std::string& s) { s += kWords[rng.below(8)]; });
}

// One address per line and nothing else. Hard in a different way: every
// byte is part of an entry, so the cost is in emitting them.
std::string denseIpv4() {
  return fill([](Rng& rng, std::string& s) {
    s += randomAddress(rng);
    s += '\n';
  });
}

// Only digits and dots, at random. Adversarial: every position starts a
// candidate, and runs of digits longer than three make octets fail late.
std::string digitsAndDots() {
  return fill([](Rng& rng, std::string& s) {
    for (int i = 0; i < 64; ++i) s += "0123456789.."[rng.below(12)];
  });
}

// "10.20.30..": three good octets and then no fourth, over and over.
// Adversarial: each candidate runs nine bytes before it fails.
std::string nearMissIpv4() {
  return fill([](Rng&, std::string& s) { s += "10.20.30.."; });
}

// MAC mode over the usual log: MACs only on the DHCP lines. The times of
// day ("06:25:14") and dotted numbers put separators next to hexadecimal
// digits, so candidates start often and fail a few bytes in.
std::string macLog() { return makeCorpus(2, Profile::kMixed, kInputSize); }

// One MAC per line in all three forms and both cases. Cost is in emitting.
std::string denseMac() {
  return fill([](Rng& rng, std::string& s) {
    auto form = static_cast<MacForm>(rng.below(3));
    appendMac(s, rng.next(), form, rng.percent(50));
    s += '\n';
  });
}

// Only hexadecimal digits, no separator. Each position could start an
// address, but none can finish: easy for a scanner that looks for the
// separators first, the worst case for one that tries every position.
std::string hexOnly() {
  return fill([](Rng& rng, std::string& s) { appendHex(s, rng.next(), 16, false); });
}

// Hexadecimal digits mixed with ':', '-' and '.' at random. Adversarial:
// separators everywhere, so candidates start all the time and most fail
// only after a few pairs; a few complete.
std::string hexAndSeparators() {
  return fill([](Rng& rng, std::string& s) {
    for (int i = 0; i < 64; ++i) s += "0123456789abcdefABCDEF:-."[rng.below(25)];
  });
}

// "00:11:22:33:44 ": five good pairs and no sixth. Each candidate runs
// fourteen bytes before it fails.
std::string nearMissMac() {
  return fill([](Rng&, std::string& s) { s += "00:11:22:33:44 "; });
}

// The whole input at once, as a run over a memory-mapped file would.
void findAll(benchmark::State& state, std::string (*make)(), bool mac) {
  const std::string input = make();
  std::size_t entries = 0;
  for (auto _ : state) {
    EntryList found = findAddresses(input, modeFor(mac));
    entries = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

// Block by block with the undecided tail carried over, as a pipe is read.
void scanBlocks(benchmark::State& state, std::string (*make)(), bool mac) {
  const std::string input = make();
  const auto blockSize = static_cast<std::size_t>(state.range(0));
  std::size_t entries = 0;
  for (auto _ : state) {
    BlockScanner scanner(modeFor(mac));
    for (std::size_t at = 0; at < input.size(); at += blockSize) {
      scanner.consume(std::string_view(input).substr(at, blockSize));
    }
    scanner.finish();
    EntryList found = scanner.take();
    entries = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK_CAPTURE(findAll, ipv4_access_log, accessLog, false);
BENCHMARK_CAPTURE(findAll, ipv4_app_lines, appLines, false);
BENCHMARK_CAPTURE(findAll, ipv4_prose, prose, false);
BENCHMARK_CAPTURE(findAll, ipv4_dense, denseIpv4, false);
BENCHMARK_CAPTURE(findAll, ipv4_digits_dots, digitsAndDots, false);
BENCHMARK_CAPTURE(findAll, ipv4_near_miss, nearMissIpv4, false);
BENCHMARK_CAPTURE(findAll, mac_log, macLog, true);
BENCHMARK_CAPTURE(findAll, mac_dense, denseMac, true);
BENCHMARK_CAPTURE(findAll, mac_hex_only, hexOnly, true);
BENCHMARK_CAPTURE(findAll, mac_hex_separators, hexAndSeparators, true);
BENCHMARK_CAPTURE(findAll, mac_near_miss, nearMissMac, true);

BENCHMARK_CAPTURE(scanBlocks, ipv4_access_log, accessLog, false)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(scanBlocks, mac_log, macLog, true)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace netsift::bench

BENCHMARK_MAIN();
