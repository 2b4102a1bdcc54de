// Fuzzes FirstSeen and EntryCounts against std::unordered_set and std::map
// over std::string copies of the entries.
//
// Input: byte 0 picks the mode (bit 0: MAC), the threads (bits 1-2: 1, 2, 3
// or 7) and the batch size (bits 3-7: 1 to 31 lines, or the whole list);
// byte 1 says how often the list is repeated (bits 0-3: 1 to 16 times),
// how its bytes are mapped (bits 4-5: into the characters of the mode's
// addresses, so that most entries have keys; into '.' to '<'; or, 2 and 3,
// left as they are; with 3 and 16 repeats the list is also tried after a
// long run of distinct addresses, in batches long enough for the
// several-thread paths)
// and which way of the sets is checked (bits 6-7); the rest is the
// entries, one a line, each cut to EntryList::kMaxEntryLength bytes.
// Checked, one way an input, so that each input costs one set:
//   0. FirstSeen::keepNew() of the lines keeps first occurrences in order;
//   1. the same from batches prepared on another thread;
//   2. EntryCounts fed by several threads at once gives the reference's
//      counts in byte-wise order;
//   3. the same through forEachSortedRun(): the printed lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/entry_list.h"
#include "escaped.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/first_seen.h"
#include "extract/sets/key_hash.h"

namespace {

using netsift::EntryCounts;
using netsift::FirstSeen;
using netsift::Mode;

// A fixed seed, so that a finding comes back run after run.
const netsift::KeyHash kHash(netsift::HashSeed{{0x5eed, 0xf022}});

[[noreturn]] void mismatch(const char* what, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "%s differs\nexpected: \"%s\"\ngot:      \"%s\"\n", what,
               escaped(want.substr(0, 2000)).c_str(), escaped(got.substr(0, 2000)).c_str());
  std::abort();
}

std::string linesOf(const std::vector<std::string>& texts, std::size_t from, std::size_t to) {
  std::string lines;
  for (std::size_t i = from; i < to && i < texts.size(); ++i) lines += texts[i] + '\n';
  return lines;
}

void check(const std::vector<std::string>& texts, Mode mode, std::size_t threads, std::size_t batch,
           unsigned way) {
  // The reference of the way checked only.
  std::unordered_set<std::string> seen;
  std::map<std::string, std::uint64_t> counted;
  std::string firsts;
  for (const std::string& t : texts) {
    if (way >= 2) {
      ++counted[t];
    } else if (seen.insert(t).second) {
      firsts += t + '\n';
    }
  }
  std::vector<std::string> batches;
  for (std::size_t from = 0; from < texts.size(); from += batch) {
    batches.push_back(linesOf(texts, from, from + batch));
  }

  if (way == 0) {
    FirstSeen whole(mode, kHash, threads);
    std::string kept;
    for (const std::string& lines : batches) whole.keepNew(lines, kept);
    if (kept != firsts) mismatch("FirstSeen::keepNew(lines)", firsts, kept);
    return;
  }
  if (way == 1) {
    FirstSeen split(mode, kHash, threads);
    std::vector<FirstSeen::Batch> prepared(batches.size());
    std::thread([&] {
      for (std::size_t b = 0; b < batches.size(); ++b) split.prepare(batches[b], prepared[b]);
    }).join();
    std::string kept;
    for (const FirstSeen::Batch& b : prepared) split.keepNew(&b, 1, kept);
    if (kept != firsts) mismatch("FirstSeen::keepNew(batches)", firsts, kept);
    return;
  }

  std::string want;
  std::string printed;
  for (const auto& [text, n] : counted) {
    want += text + ' ' + std::to_string(n) + '\n';
    for (std::uint64_t i = 0; i < n; ++i) printed += text + '\n';
  }
  const bool asLines = way == 3;
  // In threads' tables of a few keys, so that many small lots of counts are
  // passed on and merged (and a table of the default size, whose every slot
  // the end visits, does not cost most of each input).
  // Rounds of a few words into ranges of a few keys, so that they settle
  // and split often.
  EntryCounts counts(mode, kHash, threads,
                     {.localKeys = asLines ? 61u : 3u, .roundWords = 50, .rangeKeys = 4});
  std::vector<std::thread> adders;
  for (std::size_t t = 0; t < threads; ++t) {
    adders.emplace_back([&, t] {
      for (std::size_t b = t; b < batches.size(); b += threads) counts.add(batches[b]);
    });
  }
  for (std::thread& a : adders) a.join();
  std::string got;
  if (asLines) {
    counts.forEachSortedRun([&](std::string_view run) { got += run; });
    if (got != printed) mismatch("EntryCounts::forEachSortedRun()", printed, got);
  } else {
    counts.forEachSorted([&](std::string_view text, std::uint64_t n) {
      got += std::string(text) + ' ' + std::to_string(n) + '\n';
    });
    if (got != want) mismatch("EntryCounts::forEachSorted()", want, got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Mode mode = (data[0] & 1) != 0 ? Mode::kMac : Mode::kIpv4;
  static const std::size_t kThreads[] = {1, 2, 3, 7};
  const std::size_t threads = kThreads[(data[0] >> 1) & 3];
  const std::size_t batchCode = data[0] >> 3;
  const std::size_t repeats = (data[1] & 15) + 1;
  const unsigned mapping = (data[1] >> 4) & 3;
  static const char kMacBytes[] = "0123456789abcdefABCDEF:-.";
  static const char kIpv4Bytes[] = "0123456789.";
  std::vector<std::string> entries;
  std::string entry;
  for (std::size_t i = 2; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      if (entry.size() > netsift::EntryList::kMaxEntryLength) {
        entry.resize(netsift::EntryList::kMaxEntryLength);
      }
      entries.push_back(entry);
      entry.clear();
      continue;
    }
    char c = static_cast<char>(data[i]);
    if (mapping == 0) c = mode == Mode::kMac ? kMacBytes[data[i] % 25] : kIpv4Bytes[data[i] % 11];
    if (mapping == 1) c = static_cast<char>('.' + data[i] % 15);
    if (c == '\n') c = ' ';
    entry += c;
  }
  std::vector<std::string> texts;
  for (std::size_t r = 0; r < repeats; ++r)
    texts.insert(texts.end(), entries.begin(), entries.end());
  const std::size_t batch = batchCode == 31 ? texts.size() + 1 : batchCode + 1;
  const unsigned way = data[1] >> 6;
  check(texts, mode, threads, batch, way);
  // The same after many distinct addresses, in batches long enough for
  // several threads.
  if (mapping == 3 && repeats == 16) {
    std::vector<std::string> longer;
    for (std::uint32_t i = 0; i < FirstSeen::kMinParallelEntries + 100; ++i) {
      longer.push_back(mode == Mode::kMac
                           ? "aa:bb:cc:" + std::to_string(100000 + i).substr(0, 2) + ":" +
                                 std::to_string(100000 + i).substr(2, 2) + ":" +
                                 std::to_string(100000 + i).substr(4, 2)
                           : "10." + std::to_string(i >> 16) + "." +
                                 std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255));
    }
    longer.insert(longer.end(), texts.begin(), texts.end());
    check(longer, mode, threads, FirstSeen::kMinParallelEntries + 1000, way);
  }
  return 0;
}
