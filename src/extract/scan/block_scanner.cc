#include "extract/scan/block_scanner.h"

#include <algorithm>
#include <string_view>

namespace netsift {
namespace {

// What the leftmost-first match at the start of `rest` is, where `rest`
// runs to the end of the bytes read so far and more may follow.
enum class Outcome { kUndecided, kNoMatch, kMatch };
struct Decision {
  Outcome outcome;
  std::size_t length = 0;  // of the match
};

std::size_t digitRun(std::string_view b, std::size_t i) {
  std::size_t n = 0;
  while (i + n < b.size() && isDigit(b[i + n])) ++n;
  return n;
}

bool threeDigitsFit(std::string_view d) {
  return d[0] < '2' || (d[0] == '2' && (d[1] < '5' || (d[1] == '5' && d[2] <= '5')));
}

// IPv4: each of the first three octets runs to the full stop after it; the
// fourth is the longest valid prefix of at most three digits, so it is
// decided by a byte that is not a digit, by a third digit, or by two digits
// that no third digit can extend to a value of at most 255 ("26", "45").
Decision decideIpv4(std::string_view b) {
  std::size_t i = 0;
  for (int octet = 0; octet < 3; ++octet) {
    const std::size_t n = digitRun(b, i);
    if (n == 0) return {i == b.size() ? Outcome::kUndecided : Outcome::kNoMatch};
    if (n > 3 || (n == 3 && !threeDigitsFit(b.substr(i, 3)))) return {Outcome::kNoMatch};
    i += n;
    if (i == b.size()) return {Outcome::kUndecided};
    if (!isDot(b[i])) return {Outcome::kNoMatch};
    ++i;
  }
  const std::size_t n = std::min<std::size_t>(digitRun(b, i), 3);
  if (n == 0) return {i == b.size() ? Outcome::kUndecided : Outcome::kNoMatch};
  if (n == 3) return {Outcome::kMatch, i + (threeDigitsFit(b.substr(i, 3)) ? 3 : 2)};
  if (i + n < b.size()) return {Outcome::kMatch, i + n};
  const bool mayGrow = n == 1 || b[i] < '2' || (b[i] == '2' && b[i + 1] <= '5');
  if (mayGrow) return {Outcome::kUndecided};
  return {Outcome::kMatch, i + n};
}

// How the bytes of `b` fit a MAC form of which `form` gives one byte of each
// class ('h' a hex digit, ':' a pair separator, '.' a full stop).
Outcome fitMacForm(std::string_view b, std::string_view form) {
  for (std::size_t k = 0; k < form.size(); ++k) {
    if (k == b.size()) return Outcome::kUndecided;
    const bool fits = form[k] == 'h'   ? isHex(b[k])
                      : form[k] == ':' ? isPairSeparator(b[k])
                                       : isDot(b[k]);
    if (!fits) return Outcome::kNoMatch;
  }
  return Outcome::kMatch;
}

// MAC: both forms have a fixed length, so a match is decided at its last
// byte; the six-pair form is tried first (the forms part at their third
// byte, so at most one of them still fits).
Decision decideMac(std::string_view b) {
  constexpr std::string_view kPairs = "hh:hh:hh:hh:hh:hh";
  constexpr std::string_view kGroups = "hhhh.hhhh.hhhh";
  for (const std::string_view form : {kPairs, kGroups}) {
    const Outcome fit = fitMacForm(b, form);
    if (fit != Outcome::kNoMatch) return {fit, form.size()};
  }
  return {Outcome::kNoMatch};
}

// How many of the first bytes of `tail` hold only decided outcomes: at each
// start position from the first, no match, or a match that no byte after
// `tail` can change; the first position whose outcome a later byte may
// still change ends them.
std::size_t decidedLength(std::string_view tail, Mode mode) {
  std::size_t at = 0;
  while (at < tail.size()) {
    const std::string_view rest = tail.substr(at);
    const Decision d = mode == Mode::kMac ? decideMac(rest) : decideIpv4(rest);
    if (d.outcome == Outcome::kUndecided) break;
    at += d.outcome == Outcome::kMatch ? d.length : 1;
  }
  return at;
}

}  // namespace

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

void BlockScanner::flushDecided() {
  // Every start position before `decided` gives no match or one that ends
  // by then, whatever follows, so a scan of those bytes alone as the end of
  // the input finds exactly their entries.
  const std::size_t decided = decidedLength(carry_, mode_);
  if (decided == 0) return;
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
