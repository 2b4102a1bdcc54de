#include "extract/scan/block_scanner.h"

#include <algorithm>

namespace netsift {

void BlockScanner::consume(std::string_view block) {
  if (!carry_.empty()) {
    if (block.size() < kMaxAddressLength) {
      carry_.append(block);
      if (carry_.size() >= 2 * kMaxAddressLength)
        carry_.erase(0, scanAddresses(carry_, mode_, BlockEnd::kMoreFollows, matches_));
      return;
    }
    // Join the carried tail with just enough of the block for every carried
    // start position to be tried; the search then goes on inside the block
    // itself.
    const std::size_t carriedBytes = carry_.size();
    carry_.append(block.substr(0, kMaxAddressLength));
    const std::size_t resume = scanAddresses(carry_, mode_, BlockEnd::kMoreFollows, matches_);
    carry_.clear();
    block.remove_prefix(resume - carriedBytes);
  }
  carry_.assign(block.substr(scanAddresses(block, mode_, BlockEnd::kMoreFollows, matches_)));
}

void BlockScanner::flushToCut() {
  const auto last = std::find_if(carry_.rbegin(), carry_.rend(), cutRuleFor(mode_));
  if (last == carry_.rend()) return;
  const std::size_t decided = static_cast<std::size_t>(carry_.rend() - last);
  scanAddresses(std::string_view(carry_).substr(0, decided), mode_, BlockEnd::kInputEnds, matches_);
  carry_.erase(0, decided);
}

void BlockScanner::finish() {
  // All or nothing: where memory runs out, the entries of the carried bytes
  // are dropped again and the bytes stay carried.
  const EntryList::Mark mark = matches_.mark();
  try {
    scanAddresses(carry_, mode_, BlockEnd::kInputEnds, matches_);
  } catch (...) {
    matches_.truncate(mark);
    throw;
  }
  carry_.clear();
}

BlockScanner::Saved BlockScanner::save() const {
  Saved saved;
  saved.mark = matches_.mark();
  // Fewer bytes than that are ever carried (header); more would not fit.
  saved.carried = std::min(carry_.size(), saved.carry.size());
  std::copy_n(carry_.data(), saved.carried, saved.carry.data());
  return saved;
}

void BlockScanner::restore(const Saved& saved) {
  matches_.truncate(saved.mark);
  // A string's room never shrinks, so this fits where those bytes were.
  carry_.assign(saved.carry.data(), saved.carried);
}

void BlockScanner::reset() {
  matches_.clear();
  carry_.clear();
}

}  // namespace netsift
