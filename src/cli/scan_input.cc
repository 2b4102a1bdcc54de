#include "cli/scan_input.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "extract/byte_class.h"
#include "extract/scanner.h"

namespace netsift {

void ScanningConsumer::consume(std::string_view block) {
  if (!carry_.empty()) {
    if (block.size() < kMaxAddressLength) {
      carry_.append(block);
      if (carry_.size() >= 2 * kMaxAddressLength) carry_.erase(0, scan(carry_, false));
      return;
    }
    // Join the carried tail with just enough of the block for every carried
    // start position to be tried; the search then goes on inside the block
    // itself.
    const std::size_t carried = carry_.size();
    carry_.append(block.substr(0, kMaxAddressLength));
    const std::size_t resume = scan(carry_, false);
    carry_.clear();
    block.remove_prefix(resume - carried);
  }
  carry_.assign(block.substr(scan(block, false)));
}

void ScanningConsumer::mark() {
  markedCount_ = matches_.size();
  markedCarry_ = carry_;
}

void ScanningConsumer::rollback() {
  matches_.truncate(markedCount_);
  carry_ = markedCarry_;
  // The texts the failed file brought must not count as seen: the set is
  // made anew from what is kept. Rare (a listed file failing part way), so
  // not worth a set that can forget.
  if (distinct_) {
    seen_.clear();
    if (wide_ != nullptr) {
      makeWide();
    } else {
      for (std::string_view entry : matches_) seen_.insert(entry);
    }
  }
}

void ScanningConsumer::makeWide() {
  wide_ = std::make_unique<PositionSet<MatchText>>(MatchText{&matches_});
  const std::size_t n = std::min(matches_.size(), PositionSet<MatchText>::kMaxSize);
  wide_->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view entry = matches_[i];
    wide_->insert(entry, PositionSet<MatchText>::hashOf(entry), static_cast<std::uint32_t>(i));
  }
  seen_.clear();
}

void ScanningConsumer::keepWide(std::size_t from) {
  constexpr std::size_t kAhead = 8;
  const std::size_t n = found_.size();
  hashes_.resize(n);
  for (std::size_t i = from; i < n; ++i) hashes_[i] = PositionSet<MatchText>::hashOf(found_[i]);
  wide_->reserve(n - from);
  for (std::size_t i = from; i < std::min(n, from + kAhead); ++i) wide_->prefetch(hashes_[i]);
  for (std::size_t i = from; i < n; ++i) {
    if (i + kAhead < n) wide_->prefetch(hashes_[i + kAhead]);
    const std::string_view entry = found_[i];
    // Past the most positions the set holds, entries are kept, repeats or not.
    const std::size_t at = matches_.size();
    if (at >= PositionSet<MatchText>::kMaxSize ||
        wide_->insert(entry, hashes_[i], static_cast<std::uint32_t>(at)))
      matches_.push_back(entry);
  }
}

std::unique_ptr<BlockConsumer> ScanningConsumer::section() {
  return std::make_unique<ScanningConsumer>(mac_, distinct_);
}

// The input so far ends in a cut byte, so nothing carried can reach into the
// section: the carried tail is scanned to its end first. A section's repeats
// of texts seen here are kept: they are later repeats, which unique() drops.
void ScanningConsumer::join(BlockConsumer& section) {
  finish();
  matches_.append(std::move(static_cast<ScanningConsumer&>(section).matches_));
}

void ScanningConsumer::endSection() {
  finish();
  seen_.clear();
  wide_.reset();
  found_ = EntryList();
  keys_ = {};
  hashes_ = {};
}

void ScanningConsumer::finish() {
  scan(carry_, true);
  carry_.clear();
}

std::size_t ScanningConsumer::scan(std::string_view bytes, bool atEnd) {
  if (!distinct_) return scanAddresses(bytes, mac_, atEnd, matches_);
  // A long block is scanned in pieces, each resumed where the one before
  // stopped, as consume() does across blocks, so that the entries waiting in
  // found_ stay few.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::size_t done = 0;
  while (bytes.size() - done > 2 * kPiece) {
    done += scanAddresses(bytes.substr(done, kPiece), mac_, false, found_);
    keepDistinct();
  }
  const std::size_t resume = done + scanAddresses(bytes.substr(done), mac_, atEnd, found_);
  keepDistinct();
  return resume;
}

void ScanningConsumer::keepDistinct() {
  // The block's lookups miss the cache at random; their slots are fetched
  // a few lookups ahead so that the misses overlap.
  constexpr std::size_t kAhead = 8;
  // Slices of the block go to seen_ in turn, so that it never grows far
  // past kWideFrom before wide_ takes over.
  constexpr std::size_t kSlice = std::size_t{1} << 12;
  const std::size_t n = found_.size();
  keys_.resize(n);
  std::size_t from = 0;
  while (from < n && wide_ == nullptr) {
    if (seen_.size() >= kWideFrom) {
      makeWide();
      break;
    }
    const std::size_t to = std::min(n, from + kSlice);
    for (std::size_t i = from; i < to; ++i) {
      const std::string_view entry = found_[i];
      // Longer texts than the set holds are kept, repeats or not.
      if (entry.size() <= ShortTextSet::kMaxLength) keys_[i] = ShortTextSet::keyOf(entry);
    }
    seen_.reserve(to - from);
    for (std::size_t i = from; i < std::min(to, from + kAhead); ++i) seen_.prefetch(keys_[i]);
    for (std::size_t i = from; i < to; ++i) {
      if (i + kAhead < to) seen_.prefetch(keys_[i + kAhead]);
      const std::string_view entry = found_[i];
      if (entry.size() > ShortTextSet::kMaxLength || seen_.insert(keys_[i]))
        matches_.push_back(entry);
    }
    from = to;
  }
  if (wide_ != nullptr) keepWide(from);
  found_.clear();
}

ShortTextSet::Key ShortTextSet::keyOf(std::string_view text) {
  Key k{};
  std::memcpy(k.words, text.data(), text.size());
  // In the last byte, one more than the length: texts that differ only in
  // trailing NULs differ there, and no text's slot is all zero.
  const auto tag = static_cast<unsigned char>(text.size() + 1);
  std::memcpy(reinterpret_cast<unsigned char*>(k.words) + kMaxLength, &tag, 1);
  k.hash = hashOf(k.words);
  return k;
}

std::uint64_t ShortTextSet::hashOf(const std::uint64_t (&words)[3]) {
  std::uint64_t h = words[0] * 0x9e3779b97f4a7c15u;
  h = (h ^ (h >> 29) ^ words[1]) * 0xbf58476d1ce4e5b9u;
  h = (h ^ (h >> 31) ^ words[2]) * 0x94d049bb133111ebu;
  return h ^ (h >> 32);
}

void ShortTextSet::reserve(std::size_t more) {
  std::size_t capacity = std::max<std::size_t>(slots_.size(), 64);
  while (2 * (size_ + more) > capacity) capacity *= 2;
  if (capacity != slots_.size()) rehash(capacity);
}

void ShortTextSet::prefetch(const Key& key) const {
  __builtin_prefetch(&slots_[key.hash & (slots_.size() - 1)]);
}

bool ShortTextSet::insert(const Key& key) {
  if (2 * (size_ + 1) > slots_.size()) reserve(1);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (isEmpty(slot)) {
      std::memcpy(slot.words, key.words, sizeof slot.words);
      ++size_;
      return true;
    }
    if (slot.words[0] == key.words[0] && slot.words[1] == key.words[1] &&
        slot.words[2] == key.words[2])
      return false;
  }
}

void ShortTextSet::clear() {
  slots_ = {};
  size_ = 0;
}

void ShortTextSet::rehash(std::size_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  const std::size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (isEmpty(s)) continue;
    std::size_t i = hashOf(s.words) & mask;
    while (!isEmpty(slots_[i])) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

bool isIpv4Cut(char c) { return !isDigit(c) && !isDot(c); }
bool isMacCut(char c) { return !isHex(c) && !isMacSeparator(c); }

bool scanInput(const Options& options, bool mac, EntryList& matches, const ReadTuning& tuning) {
  ReadTuning scanning = tuning;
  scanning.isCut = mac ? isMacCut : isIpv4Cut;
  ScanningConsumer consumer(mac, options.uniqFlag);
  if (!collectInput(options.fileName, options.listedFiles, consumer, 2, scanning)) return false;
  consumer.finish();
  matches = consumer.take();
  return true;
}

}  // namespace netsift
