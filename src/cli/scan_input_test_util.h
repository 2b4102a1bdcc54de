// For the tests and the fuzzer of scanInput(): the entries gathered through
// each kind of sink, and what one scan of the whole text gives for each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entry_sink.h"
#include "cli/scan_input.h"
#include "extract/scanner.h"
#include "extract/sort_unique.h"
#include "support/entry_texts.h"

namespace netsift::testing {

// How the entries are gathered: every one in order (as printed), the first
// occurrences (-u), or counted and sorted (-s).
enum class Gather { kEvery, kFirstSeen, kCounted };
inline constexpr Gather kEveryGathering[] = {Gather::kEvery, Gather::kFirstSeen, Gather::kCounted};

// The entries scanInput() gives through the sink for `gather`.
inline Texts gathered(const std::string& fileName, const std::vector<std::string>& listed,
                      Mode mode, Gather gather, const ReadTuning& tuning, bool* ok = nullptr) {
  ListSink list(EntryList::Form::kIndexed);
  FirstSeenSink firstSeen(mode, list);
  CountSink counting(mode);
  EntrySink& sink = gather == Gather::kEvery       ? static_cast<EntrySink&>(list)
                    : gather == Gather::kFirstSeen ? static_cast<EntrySink&>(firstSeen)
                                                   : counting;
  const bool scanned = scanInput(fileName, listed, mode, sink, tuning);
  if (ok != nullptr) *ok = scanned;
  if (gather != Gather::kCounted) return textsOf(list.release());
  Texts texts;
  counting.counts().forEachSorted([&texts](std::string_view text, std::uint64_t count) {
    texts.insert(texts.end(), count, std::string(text));
  });
  return texts;
}

// What one scan of the whole `text` gives for `gather`.
inline Texts expected(std::string_view text, Mode mode, Gather gather) {
  if (gather == Gather::kFirstSeen) return textsOf(unique(findAddresses(text, mode)));
  Texts texts = textsOf(findAddresses(text, mode));
  if (gather == Gather::kCounted) std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace netsift::testing
