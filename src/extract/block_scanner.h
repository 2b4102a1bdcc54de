// Scans input that arrives in blocks, as a reader hands it on, so memory
// holds the entries found and never the whole input. The few bytes at a
// block's end whose window reaches past it are carried and scanned together
// with the next block's first bytes, so the entries are exactly those of one
// scanAddresses() over the whole input at once, whatever the block sizes.
//
// Input may also be scanned in sections, each by a scanner of its own (on a
// thread of its own), as long as every section but the first starts right
// after a byte that no address of the mode can contain (isIpv4Cut() and
// isMacCut() in byte_class.h): a match then never spans a cut, and joining
// the sections' scanners in order gives the entries of one scan.
//
// The entries are kept in an EntryList of the form given (entry_list.h): a
// run that only prints them in input order needs no handles, Form::kTextsOnly.
//
// With Repeats::kDrop, repeats are dropped while scanning, so memory holds
// little more than the distinct entries: the first occurrence of each text
// is always kept, in input order, but some later repeats may be kept too
// (one per section, say, or every one after a scanner found most of its
// entries new and stopped looking). unique() of the result is therefore exactly
// unique() of every entry, and sorting it first changes nothing either.
//
//   BlockScanner scanner(Mode::kIpv4, Repeats::kKeep);
//   scanner.consume("x 10.0.0.");
//   scanner.consume("1 y");
//   scanner.finish();
//   scanner.take() == EntryList{"10.0.0.1"}
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry_list.h"
#include "extract/scanner.h"
#include "extract/text_set.h"

namespace netsift {

// Whether scanning may drop repeats (see above).
enum class Repeats { kKeep, kDrop };

class BlockScanner {
 public:
  // Repeats::kDrop looks entries up by position, so it needs Form::kIndexed.
  BlockScanner(Mode mode, Repeats repeats, EntryList::Form form = EntryList::Form::kIndexed)
      : mode_(mode), repeats_(repeats), matches_(form) {}
  BlockScanner(const BlockScanner&) = delete;
  BlockScanner& operator=(const BlockScanner&) = delete;

  // The next bytes of the input; the view is not kept.
  void consume(std::string_view block);
  // No more bytes follow: the carried tail is scanned to its end.
  void finish();

  // Remembers the state to go back to, and goes back to it, forgetting every
  // entry found since (a listed file that fails part way).
  void mark();
  void rollback();

  // A scanner for a section of the same input, of the same mode.
  std::unique_ptr<BlockScanner> section() const;
  // A section is done: its carried tail is scanned and its sets let go at
  // once, so that sections waiting to be joined hold only their entries.
  void endSection();
  // Takes over the entries of `section`, which must come right after the
  // input of this scanner and start after a cut byte.
  void join(BlockScanner& section);

  // The bytes carried now: fewer than 2 * kMaxAddressLength.
  std::size_t carried() const { return carry_.size(); }
  // The entries found; the scanner is done with.
  EntryList take() { return std::move(matches_); }

 private:
  // scanAddresses() into matches_, dropping repeats with Repeats::kDrop.
  std::size_t scan(std::string_view bytes, bool atEnd);
  // Moves the entries of found_ whose texts are new to matches_.
  void keepDistinct();
  // Makes seen_ anew from the texts in matches_.
  void remakeSeen();

  struct MatchText {
    const EntryList* list;
    std::string_view operator()(std::uint64_t position) const { return (*list)[position]; }
  };
  using Seen = TextSet<MatchText>;

  const Mode mode_;
  const Repeats repeats_;
  EntryList matches_;
  std::string carry_;
  EntryList::Mark marked_;
  std::string markedCarry_;
  // With Repeats::kDrop: the texts of matches_, by position, and a scratch
  // list each piece's entries land in first.
  std::unique_ptr<Seen> seen_;
  EntryList found_;
  // Whether repeats are still dropped, and how many entries were looked up.
  // Past kJudgeAfter entries, a scanner that kept more than half of them
  // stops dropping.
  static constexpr std::size_t kJudgeAfter = std::size_t{1} << 16;
  bool dropping_ = repeats_ == Repeats::kDrop;
  std::size_t looked_ = 0;
};

// Scans `input` cut into blocks at the given ascending offsets (each block
// is the bytes between two cuts), by a BlockScanner keeping a list of `form`.
// Sets *carriedTooLong if the scanner ever carried more than it promises.
EntryList scanInBlocks(std::string_view input, Mode mode, const std::vector<std::size_t>& cuts,
                       bool* carriedTooLong = nullptr,
                       EntryList::Form form = EntryList::Form::kIndexed);

}  // namespace netsift
