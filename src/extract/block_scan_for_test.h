// Test helper: drives scanAddresses() the way a reader does, block by block,
// carrying the unscanned tail of each block into the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "extract/scanner.h"

namespace netsift {

// Scans `input` cut at the given ascending offsets (each block is the bytes
// between two cuts). Also checks that no block leaves a longer tail than an
// address window: sets *tailTooLong if one does.
inline EntryList scanInBlocks(std::string_view input, bool mac,
                              const std::vector<std::size_t>& cuts, bool* tailTooLong = nullptr) {
  EntryList out;
  std::string block;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const bool last = i == cuts.size();
    const std::size_t to = last ? input.size() : cuts[i];
    block.append(input.substr(from, to - from));
    from = to;
    const std::size_t resume = scanAddresses(block, mac, last, out);
    if (tailTooLong != nullptr && block.size() - resume >= kMaxAddressLength) *tailTooLong = true;
    block.erase(0, resume);
  }
  return out;
}

}  // namespace netsift
