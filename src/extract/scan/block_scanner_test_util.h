// For the extract tests: a whole input scanned block by block.
#pragma once

#include <string_view>
#include <vector>

#include "extract/scan/block_scanner.h"

namespace netsift::testing {

// Scans `input` cut into blocks at the given ascending offsets (each block
// is the bytes between two cuts) by one BlockScanner keeping a list of
// `form`; with `flushEach`, flushToCut() follows every block, as when the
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
    if (flushEach) scanner.flushToCut();
    if (carriedTooLong != nullptr && scanner.carried() >= 2 * kMaxAddressLength)
      *carriedTooLong = true;
    from = to;
  }
  scanner.consume(input.substr(from));
  scanner.finish();
  return scanner.take();
}

}  // namespace netsift::testing
