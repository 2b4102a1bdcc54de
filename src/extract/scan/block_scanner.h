// Scans input that arrives in blocks, as a reader hands it on, so memory
// holds the entries found and never the whole input. The few bytes at a
// block's end whose window reaches past it are carried and scanned together
// with the next block's first bytes, so the entries are exactly those of one
// scanAddresses() over the whole input at once, whatever the block sizes.
//
// An entry is complete as soon as no byte that may follow can change it,
// nor any match before it: a byte that no address of the mode can contain
// (isIpv4Cut() and isMacCut() in byte_class.h: a line break, a space, ...)
// ends every match before it, and so do bytes that no match can take on
// with, such as the full stop after "10.0.0.1" or the third digit of
// "1.2.3.456"; a MAC address, of fixed length, is decided at its last byte,
// and so is "1.2.3.255", whose fourth octet holds three digits, or
// "1.2.3.45", which no digit can lengthen. flushDecided() scans the carried
// bytes up to the first start position whose match a later byte could still
// change, for a reader about to wait for input that has not come yet: the
// entries read so far are then found before the wait, not when the next
// block comes.
//
// Input may also be scanned in pieces, each by a scanner of its own (on a
// thread of its own), as long as every piece but the first starts right
// after a cut byte: joining the pieces' entries in order gives the entries
// of one scan.
//
// The entries are kept in an EntryList of the form given (entry_list.h): a
// run that only prints them in input order needs no handles,
// Form::kTextsOnly. A scanner whose entries are printed as they come is
// drained: drain() hands them on and keeps the list's storage for the next.
//
//   BlockScanner scanner(Mode::kIpv4);
//   scanner.consume("x 10.0.0.");
//   scanner.consume("1 y");
//   scanner.finish();
//   scanner.take() == EntryList{"10.0.0.1"}
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/entry_list.h"
#include "extract/scan/byte_class.h"
#include "extract/scan/scanner.h"

namespace netsift {

// The bytes after which input of `mode` may be cut into pieces scanned
// apart: isIpv4Cut() or isMacCut() (byte_class.h).
inline bool (*cutRuleFor(Mode mode))(char) { return mode == Mode::kMac ? isMacCut : isIpv4Cut; }

class BlockScanner {
 public:
  explicit BlockScanner(Mode mode, EntryList::Form form = EntryList::Form::kIndexed)
      : mode_(mode), matches_(form) {}
  BlockScanner(const BlockScanner&) = delete;
  BlockScanner& operator=(const BlockScanner&) = delete;

  Mode mode() const { return mode_; }

  // The next bytes of the input; the view is not kept.
  void consume(std::string_view block);
  // Scans the carried bytes up to the first start position whose match, or
  // whether there is one, the next bytes could still change, as if the
  // input ended there, so every entry decided by the bytes so far is found
  // now. Changes no entry: what a start position gives is the same however
  // the input goes on. Costs at most 17 comparisons for each carried byte.
  void flushDecided();
  // No more bytes follow: the carried tail is scanned to its end. If that
  // throws std::bad_alloc, the scanner stands as before the call.
  void finish();

  // The bytes carried now: fewer than 2 * kMaxAddressLength.
  std::size_t carried() const { return carry_.size(); }

  // The entries found so far, in order.
  const EntryList& entries() const { return matches_; }
  // Room for entries of `bytes` bytes of lines in the list's first chunk.
  void reserve(std::size_t bytes) { matches_.reserveTexts(bytes); }
  // Calls fn(run) with the lines of the entries found so far (each entry
  // and its line break), in a few long runs, then forgets them; the list's
  // first chunk is kept for the entries still to come.
  template <typename Fn>
  void drain(Fn&& fn) {
    matches_.forEachRun(fn);
    matches_.clear();
  }
  // The entries found; the scanner is done with.
  EntryList take() { return std::move(matches_); }
  // Forgets every entry and carried byte, keeping the list's first chunk:
  // the scanner stands as new, for other input of the same mode.
  void reset();

  // Where the scanner stands, to go back to when a step after it fails:
  // restore() drops every entry found since save() and carries again the
  // bytes carried then, allocating nothing. In between, only consume(),
  // flushDecided() and finish() may change the scanner.
  struct Saved {
    EntryList::Mark mark;
    std::array<char, 2 * kMaxAddressLength> carry{};
    std::size_t carried = 0;
  };
  Saved save() const;
  void restore(const Saved& saved);

 private:
  const Mode mode_;
  EntryList matches_;
  std::string carry_;
};

}  // namespace netsift
