// For the tests and the fuzzer of scanInput(): the entries gathered through
// each kind of sink, and what one scan of the whole text gives for each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/entry_sink.h"
#include "cli/scan_input.h"
#include "extract/scan/scanner.h"
#include "support/entry_texts.h"

namespace netsift::testing {

// How the entries are gathered: every one in order (as printed), the first
// occurrences (-u), or counted and sorted (-s).
enum class Gather { kEvery, kFirstSeen, kCounted };
inline constexpr Gather kEveryGathering[] = {Gather::kEvery, Gather::kFirstSeen, Gather::kCounted};

// The entries scanInput() gives through the sink for `gather`. Only that
// sink is made, and lines are kept as a printing run keeps them (texts
// only).
inline Texts gathered(const std::string& fileName, const std::vector<std::string>& listed,
                      Mode mode, Gather gather, const ReadTuning& tuning, bool* ok = nullptr) {
  ListSink list(EntryList::Form::kTextsOnly);
  bool scanned = false;
  Texts texts;
  if (gather == Gather::kEvery) {
    scanned = scanInput(fileName, listed, mode, list, tuning);
  } else if (gather == Gather::kFirstSeen) {
    FirstSeenSink firstSeen(mode, list);
    scanned = scanInput(fileName, listed, mode, firstSeen, tuning);
  } else {
    CountSink counting(mode);
    scanned = scanInput(fileName, listed, mode, counting, tuning);
    counting.counts().forEachSorted([&texts](std::string_view text, std::uint64_t count) {
      texts.insert(texts.end(), count, std::string(text));
    });
  }
  if (ok != nullptr) *ok = scanned;
  if (gather != Gather::kCounted) texts = textsOf(list.release());
  return texts;
}

// What one scan of the whole `text` gives for `gather`, by standard
// containers alone: a hash set keeps first occurrences, std::sort orders
// (byte-wise, as std::string compares) with every repeat kept.
inline Texts expected(std::string_view text, Mode mode, Gather gather) {
  Texts texts = textsOf(findAddresses(text, mode));
  if (gather == Gather::kCounted) std::sort(texts.begin(), texts.end());
  if (gather != Gather::kFirstSeen) return texts;
  std::unordered_set<std::string> seen;
  Texts firsts;
  for (std::string& t : texts) {
    if (seen.insert(t).second) firsts.push_back(std::move(t));
  }
  return firsts;
}

}  // namespace netsift::testing
