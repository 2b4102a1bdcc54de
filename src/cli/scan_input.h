// Collects the input and scans it for addresses as it arrives, block by
// block, so memory holds the entries found and never the whole input. Large
// files are scanned in sections on several threads at once (input.h), each
// section from a fresh scanner state: sections are cut only after a byte
// that no address of the mode can contain, so a match never spans a cut and
// the entries are exactly those of one scan of the whole input.
//
// With -u (options.uniqFlag), repeats are dropped while scanning, so memory
// holds little more than the distinct entries: the first occurrence of each
// text is always kept, in input order, but some later repeats may be kept
// too (one per section, say). unique() of the result is therefore exactly
// unique() of every entry, and sorting it first changes nothing either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "extract/distinct_table.h"
#include "extract/entry_list.h"
#include "input/input.h"

namespace netsift {

// Fills `matches` with the entries of the input that `options` name.
// Returns false when the input stage failed fatally (the message has been
// written; the run ends with status 1). `tuning` is for tests; its cut rule
// is always set here from `mac`.
bool scanInput(const Options& options, bool mac, EntryList& matches, const ReadTuning& tuning = {});

// A byte that no address of the mode can contain: IPv4 addresses hold only
// digits and '.', MAC addresses only hex digits, ':', '-' and '.'.
bool isIpv4Cut(char c);
bool isMacCut(char c);

// A set of short texts, behind dropping repeats while scanning. Each text
// of up to kMaxLength bytes is held in its slot as three words, its length
// in the last byte, so a lookup compares words and never follows a pointer.
// Open addressing with linear probing, doubled when half full: 48 bytes per
// text at most, 72 while growing.
//
// Lookups of many texts overlap their cache misses when their keys are made
// first and each slot is fetched a few lookups ahead:
//
//   set.reserve(texts.size());
//   for (i...) keys[i] = ShortTextSet::keyOf(texts[i]);
//   for (i...) { set.prefetch(keys[i + 8]); if (set.insert(keys[i])) ... }
class ShortTextSet {
 public:
  static constexpr std::size_t kMaxLength = 23;

  struct Key {
    std::uint64_t words[3];  // the text, zero-padded, and its length + 1 in the last byte
    std::uint64_t hash;
  };
  // The key of `text` (at most kMaxLength bytes).
  static Key keyOf(std::string_view text);

  // Room for `more` texts beyond size() without growing, so that slots
  // fetched ahead stay where they are.
  void reserve(std::size_t more);
  void prefetch(const Key& key) const;
  // Adds the text of `key`; returns whether it was new. Grows if needed.
  bool insert(const Key& key);
  bool insert(std::string_view text) { return insert(keyOf(text)); }
  void clear();
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t words[3];  // all zero: empty
  };
  static std::uint64_t hashOf(const std::uint64_t (&words)[3]);
  static bool isEmpty(const Slot& s) { return (s.words[0] | s.words[1] | s.words[2]) == 0; }
  void rehash(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Feeds blocks to the scanner. The few bytes at a block's end whose window
// reaches past it are carried and scanned together with the next block's
// first bytes, so the entries are exactly those of the whole input at once.
// `distinct`: drop repeats as described above.
class ScanningConsumer final : public BlockConsumer {
 public:
  ScanningConsumer(bool mac, bool distinct) : mac_(mac), distinct_(distinct) {}

  void consume(std::string_view block) override;
  void mark() override;
  void rollback() override;
  std::unique_ptr<BlockConsumer> section() override;
  // A section scans nothing more: its sets go at once, not when it is
  // joined, so that sections waiting to be joined hold only their entries.
  void endSection() override;
  void join(BlockConsumer& section) override;

  // No more bytes follow: the carried tail is scanned to its end.
  void finish();
  // The entries found; the consumer is done with.
  EntryList take() { return std::move(matches_); }

 private:
  // scanAddresses() into matches_, dropping repeats if distinct_.
  std::size_t scan(std::string_view bytes, bool atEnd);
  // Moves the entries of found_ whose texts are new to matches_.
  void keepDistinct();
  // Drops the repeats among found_[from..] by wide_ and moves the rest to
  // matches_.
  void keepWide(std::size_t from);
  // Makes wide_ from the texts in matches_ and lets seen_ go.
  void makeWide();

  // Past this many texts in seen_, they are held in wide_ instead.
  static constexpr std::size_t kWideFrom = std::size_t{1} << 14;
  struct MatchText {
    const EntryList* list;
    std::string_view operator()(std::uint32_t position) const { return (*list)[position]; }
  };

  const bool mac_;
  const bool distinct_;
  EntryList matches_;
  std::string carry_;
  std::size_t markedCount_ = 0;
  std::string markedCarry_;
  // With distinct_: the texts in matches_, and a scratch list each block's
  // entries land in first.
  // Many texts are held by their positions in matches_ instead (wide_),
  // for 8 bytes a text rather than 48.
  ShortTextSet seen_;
  std::unique_ptr<PositionSet<MatchText>> wide_;
  EntryList found_;
  std::vector<ShortTextSet::Key> keys_;
  std::vector<std::uint64_t> hashes_;
};

}  // namespace netsift
