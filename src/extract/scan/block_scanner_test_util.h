// For the extract tests: a whole input scanned block by block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extract/scan/block_scanner.h"

namespace netsift::testing {

// Scans `input` cut into blocks at the given ascending offsets (each block
// is the bytes between two cuts) by one BlockScanner keeping a list of
// `form`; with `flushEach`, flushDecided() follows every block, as when the
// input pauses there. Sets *carriedTooLong if the scanner ever carried more
// than it promises.
inline EntryList scanInBlocks(std::string_view input, Mode mode,
                              const std::vector<std::size_t>& cuts, bool* carriedTooLong = nullptr,
                              EntryList::Form form = EntryList::Form::kIndexed,
                              bool flushEach = false) {
  BlockScanner scanner(mode, form);
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    scanner.consume(input.substr(from, to - from));
    if (flushEach) scanner.flushDecided();
    if (carriedTooLong != nullptr && scanner.carried() >= 2 * kMaxAddressLength)
      *carriedTooLong = true;
    from = to;
  }
  scanner.consume(input.substr(from));
  scanner.finish();
  return scanner.take();
}

// The bytes `scanner` carries now.
inline std::string carriedBy(const BlockScanner& scanner) {
  const BlockScanner::Saved saved = scanner.save();
  return {saved.carry.data(), saved.carried};
}

// Whether the match at the start of `bytes`, or whether there is one, still
// depends on what follows them: two of the ways the input may go on (it
// ends, a byte that no address holds follows, or the rest of an address of
// either form) give different matches there.
inline bool startDependsOnWhatFollows(std::string_view bytes, Mode mode) {
  std::vector<std::string> endings{"", " "};
  if (mode == Mode::kIpv4) {
    for (const char* e : {"0", ".0", ".0.0", ".0.0.0", "0.0", "0.0.0"}) endings.emplace_back(e);
  } else {
    for (const std::string_view form : {"00:00:00:00:00:00", "0000.0000.0000"})
      for (std::size_t k = 1; k < form.size(); ++k) endings.emplace_back(form.substr(k));
  }
  // The match at the start of a text, if any: its first entry when the text
  // starts with it (a text that starts with an address has a match there).
  const auto atStart = [&](const std::string& ending) {
    const std::string text = std::string(bytes) + ending;
    const EntryList found = findAddresses(text, mode);
    if (found.empty() || !text.starts_with(found[0])) return std::string("none");
    return std::string(found[0]);
  };
  const std::string first = atStart(endings[0]);
  for (const std::string& ending : endings)
    if (atStart(ending) != first) return true;
  return false;
}

}  // namespace netsift::testing
