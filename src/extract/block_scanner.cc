#include "extract/block_scanner.h"

#include <algorithm>
#include <utility>

namespace netsift {

void BlockScanner::consume(std::string_view block) {
  if (!carry_.empty()) {
    if (block.size() < kMaxAddressLength) {
      carry_.append(block);
      if (carry_.size() >= 2 * kMaxAddressLength) carry_.erase(0, scan(carry_, false));
      return;
    }
    // Join the carried tail with just enough of the block for every carried
    // start position to be tried; the search then goes on inside the block
    // itself.
    const std::size_t carriedBytes = carry_.size();
    carry_.append(block.substr(0, kMaxAddressLength));
    const std::size_t resume = scan(carry_, false);
    carry_.clear();
    block.remove_prefix(resume - carriedBytes);
  }
  carry_.assign(block.substr(scan(block, false)));
}

void BlockScanner::finish() {
  scan(carry_, true);
  carry_.clear();
}

void BlockScanner::mark() {
  marked_ = matches_.mark();
  markedCarry_ = carry_;
}

void BlockScanner::rollback() {
  matches_.truncate(marked_);
  carry_ = markedCarry_;
  // The texts the failed file brought must not count as seen: the set is
  // made anew from what is kept. Rare (a listed file failing part way), so
  // not worth a set that can forget.
  if (seen_ != nullptr) remakeSeen();
  looked_ = std::min(looked_, matches_.size());
}

void BlockScanner::remakeSeen() {
  seen_ = std::make_unique<Seen>(MatchText{&matches_});
  const std::size_t n = std::min<std::size_t>(matches_.size(), Seen::kMaxId);
  seen_->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view entry = matches_[i];
    seen_->insert(entry, Seen::hashOf(entry), i);
  }
}

std::unique_ptr<BlockScanner> BlockScanner::section() const {
  return std::make_unique<BlockScanner>(mode_, repeats_, matches_.form());
}

void BlockScanner::endSection() {
  finish();
  seen_.reset();
  found_ = EntryList();
}

// The input so far ends in a cut byte, so nothing carried can reach into the
// section: the carried tail is scanned to its end first. A section's repeats
// of texts seen here are kept: they are later repeats, which unique() drops.
void BlockScanner::join(BlockScanner& section) {
  finish();
  matches_.append(std::move(section.matches_));
}

std::size_t BlockScanner::scan(std::string_view bytes, bool atEnd) {
  const BlockEnd end = atEnd ? BlockEnd::kInputEnds : BlockEnd::kMoreFollows;
  if (!dropping_) return scanAddresses(bytes, mode_, end, matches_);
  // A long block is scanned in pieces, each resumed where the one before
  // stopped, as consume() does across blocks, so that the entries waiting in
  // found_ stay few.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::size_t done = 0;
  while (bytes.size() - done > 2 * kPiece) {
    done += scanAddresses(bytes.substr(done, kPiece), mode_, BlockEnd::kMoreFollows, found_);
    keepDistinct();
  }
  const std::size_t resume = done + scanAddresses(bytes.substr(done), mode_, end, found_);
  keepDistinct();
  return resume;
}

void BlockScanner::keepDistinct() {
  if (!dropping_) {  // stopped part way through a block
    matches_.append(std::move(found_));
    found_ = EntryList();
    return;
  }
  if (seen_ == nullptr) seen_ = std::make_unique<Seen>(MatchText{&matches_});
  // The lookups miss the cache at random; their slots are fetched a few
  // lookups ahead so that the misses overlap.
  const std::size_t n = found_.size();
  seen_->reserve(n);
  forEachHashAhead(
      *seen_, 0, n, [&](std::size_t j) { return Seen::hashOf(found_[j]); },
      [&](std::size_t i, std::uint64_t hash) {
        const std::string_view entry = found_[i];
        // Past the most positions the set holds, entries are kept, repeats or not.
        const std::size_t at = matches_.size();
        if (at >= Seen::kMaxId || seen_->insertNew(entry, hash, at)) matches_.push_back(entry);
      });
  looked_ += n;
  found_.clear();
  // Mostly new texts: dropping saves little memory and costs a lookup an
  // entry, so the rest is kept as found and left to unique().
  if (looked_ >= kJudgeAfter && 2 * matches_.size() > looked_) {
    dropping_ = false;
    seen_.reset();
  }
}

EntryList scanInBlocks(std::string_view input, Mode mode, const std::vector<std::size_t>& cuts,
                       bool* carriedTooLong, EntryList::Form form) {
  BlockScanner scanner(mode, Repeats::kKeep, form);
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    scanner.consume(input.substr(from, to - from));
    if (carriedTooLong != nullptr && scanner.carried() >= 2 * kMaxAddressLength)
      *carriedTooLong = true;
    from = to;
  }
  scanner.consume(input.substr(from));
  scanner.finish();
  return scanner.take();
}

}  // namespace netsift
