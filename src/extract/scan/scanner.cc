// The scanner walks the anchors of a block (see anchors.h) in order and, at
// each, decides the one start position that can lead to a match there:
//
//  - IPv4: the first three octets of a match are each followed by a full stop,
//    so each runs from its start to the next full stop; an anchor "." fixes the
//    first octet's end, and the octet starts as far left as the digit run
//    allows (at most three digits, not before the resume point) unless three
//    digits make a value above 255, in which case it starts one later. The
//    fourth octet takes three digits if they are at most 255, else two, else
//    one: the order in which the pattern's alternatives and optional digits
//    are tried.
//  - MAC: ":" or "-" is the first separator of a six-pair form starting two
//    bytes earlier; "." that of a three-group form starting four bytes earlier.
//
// Starts never go backwards as anchors go forwards (a start's anchor is the
// first separator after it), so the first match found is the leftmost one.
//
// Input that lists addresses one a line skips most of this: after an address
// that is a line of its own, the address lines that follow are checked 64
// bytes at a time and taken as they stand (line_runs.h); the anchors go on
// after them.
#include "extract/scan/scanner.h"

#include <algorithm>
#include <cstring>

#include "extract/scan/anchors.h"
#include "extract/scan/byte_class.h"
#include "extract/scan/line_runs.h"

namespace netsift {
namespace {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// Three digits that form a value of at most 255.
bool isThreeDigitOctet(const char* d) {
  return d[0] < '2' || (d[0] == '2' && (d[1] < '5' || (d[1] == '5' && d[2] <= '5')));
}

// The same without branches, for any three bytes; meaningful for digits.
bool octetValueFits(const char* d) {
  const auto digit = [](char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
  };
  return digit(d[0]) * 100 + digit(d[1]) * 10 + digit(d[2]) <= 255;
}

// 64 bits of the 256-bit mask w[3]:...:w[0] from bit s on, s <= 128.
std::uint64_t bitsFrom(const std::uint64_t (&w)[4], unsigned s) {
  const unsigned word = s / 64;
  const unsigned shift = s % 64;
  return (w[word] >> shift) | ((w[word + 1] << 1) << (63 - shift));
}

unsigned asBit(bool b) { return static_cast<unsigned>(b); }

// How many one bits x starts with (at most 63).
unsigned leadingRun(std::uint64_t x) {
  return static_cast<unsigned>(__builtin_ctzll(~x | (std::uint64_t{1} << 63)));
}
// How many one bits x ends with, from bit 63 down (at most 63).
unsigned trailingRun(std::uint64_t x) { return static_cast<unsigned>(__builtin_clzll(~x | 1)); }

class Ipv4Matcher {
 public:
  explicit Ipv4Matcher(std::string_view b) : b_(b) {}

  static constexpr unsigned kLookBehind = 3;  // anchor minus start, at most
  using Classes = Ipv4Classes;
  static Classes classify(const char* p) { return classifyIpv4(p); }
  static std::uint64_t anchors(const Classes& prev, const Classes& cur, const Classes& next) {
    return ipv4Anchors(prev, cur, next);
  }
  static LineRun lineRun(std::string_view bytes) { return ipv4LineRun(bytes); }

  // The match whose first full stop is at `a`, starting at or after `from`.
  // `window` holds the classes of the blocks before, at and after `at`, the
  // block of `a`. Returns its start, and its end in `end`, or kNoMatch.
  std::size_t matchAt(std::size_t a, std::size_t from, const Classes (&window)[3], std::size_t at,
                      std::size_t& end) const {
    if (a < from + 1) return kNoMatch;
    if (a + 12 <= b_.size()) return matchFromMasks(a, from, window, at, end);
    std::size_t i = dottedOctet(a + 1);
    if (i == kNoMatch) return kNoMatch;
    i = dottedOctet(i);
    if (i == kNoMatch) return kNoMatch;
    end = lastOctet(i);
    if (end == kNoMatch) return kNoMatch;
    const std::size_t lo = std::max(from, a >= 3 ? a - 3 : 0);
    std::size_t start = a - 1;
    while (start > lo && isDigit(b_[start - 1])) --start;
    if (a - start == 3 && !isThreeDigitOctet(&b_[start])) ++start;
    return start;
  }

 private:
  // matchAt() where the 11 bytes after `a` are in the block (the last octet
  // read ends at most there): the digit runs
  // come from the class masks, and the octet values are checked without
  // branches, since the lengths of octets vary at random from one address to
  // the next.
  std::size_t matchFromMasks(std::size_t a, std::size_t from, const Classes (&window)[3],
                             std::size_t at, std::size_t& end) const {
    const std::uint64_t digitBits[4] = {window[0].digits, window[1].digits, window[2].digits, 0};
    const std::uint64_t dotBits[4] = {window[0].dots, window[1].dots, window[2].dots, 0};
    const unsigned bit = static_cast<unsigned>(a - at) + 64;  // a's bit in the window
    std::uint64_t digits = bitsFrom(digitBits, bit + 1);
    std::uint64_t dots = bitsFrom(dotBits, bit + 1);
    // Second and third octets: one to three digits, then a full stop. The
    // tests are combined as 0/1 values so that they compile without jumps.
    const unsigned second = leadingRun(digits);
    unsigned ok = asBit(second - 1 < 3) & static_cast<unsigned>((dots >> second) & 1);
    const unsigned skip2 = std::min(second, 3u) + 1;
    digits >>= skip2;
    dots >>= skip2;
    const unsigned third = leadingRun(digits);
    ok &= asBit(third - 1 < 3) & static_cast<unsigned>((dots >> third) & 1);
    digits >>= std::min(third, 3u) + 1;
    unsigned fourth = std::min(leadingRun(digits), 3u);
    ok &= asBit(fourth >= 1);
    if (ok == 0) return kNoMatch;
    const char* o2 = b_.data() + a + 1;
    const char* o3 = o2 + second + 1;
    const char* o4 = o3 + third + 1;
    ok = (asBit(second != 3) | asBit(octetValueFits(o2))) &
         (asBit(third != 3) | asBit(octetValueFits(o3)));
    if (ok == 0) return kNoMatch;
    fourth -= asBit(fourth == 3) & asBit(!octetValueFits(o4));
    end = static_cast<std::size_t>(o4 - b_.data()) + fourth;
    // First octet: the digits before `a`, at most three, none before `from`.
    unsigned first = trailingRun(bitsFrom(digitBits, bit - 64));
    first = static_cast<unsigned>(std::min<std::size_t>({first, 3, a - from}));
    const char* o1 = b_.data() + (first == 3 ? a - 3 : a);  // b_[a..a+2] is always there
    first -= asBit(first == 3) & asBit(!octetValueFits(o1));
    return a - first;
  }

 private:
  // An octet and its full stop from i; returns the index after the stop.
  std::size_t dottedOctet(std::size_t i) const {
    std::size_t n = 0;
    while (n < 3 && i + n < b_.size() && isDigit(b_[i + n])) ++n;
    if (n == 0 || i + n >= b_.size() || !isDot(b_[i + n])) return kNoMatch;
    if (n == 3 && !isThreeDigitOctet(&b_[i])) return kNoMatch;
    return i + n + 1;
  }

  // The longest valid octet from i; returns its end.
  std::size_t lastOctet(std::size_t i) const {
    std::size_t n = 0;
    while (n < 3 && i + n < b_.size() && isDigit(b_[i + n])) ++n;
    if (n == 0) return kNoMatch;
    if (n == 3 && !isThreeDigitOctet(&b_[i])) n = 2;
    return i + n;
  }

  std::string_view b_;
};

class MacMatcher {
 public:
  explicit MacMatcher(std::string_view b) : b_(b) {}

  static constexpr unsigned kLookBehind = 4;
  using Classes = MacClasses;
  static Classes classify(const char* p) { return classifyMac(p); }
  static std::uint64_t anchors(const Classes& prev, const Classes& cur, const Classes& next) {
    return macAnchors(prev, cur, next);
  }
  static LineRun lineRun(std::string_view bytes) { return macLineRun(bytes); }

  std::size_t matchAt(std::size_t a, std::size_t from, const Classes (&)[3], std::size_t,
                      std::size_t& end) const {
    if (isDot(b_[a])) {
      // xxxx.xxxx.xxxx
      if (a < from + 4 || a + 10 > b_.size()) return kNoMatch;
      const std::size_t s = a - 4;
      for (std::size_t g = 0; g < 3; ++g) {
        const std::size_t q = s + 5 * g;
        if (!isHex(b_[q]) || !isHex(b_[q + 1]) || !isHex(b_[q + 2]) || !isHex(b_[q + 3]))
          return kNoMatch;
        if (g < 2 && !isDot(b_[q + 4])) return kNoMatch;
      }
      end = s + 14;
      return s;
    }
    // xx:xx:xx:xx:xx:xx, any mix of ":" and "-"
    if (a < from + 2 || a + 15 > b_.size()) return kNoMatch;
    const std::size_t s = a - 2;
    for (std::size_t k = 0; k < 6; ++k) {
      const std::size_t q = s + 3 * k;
      if (!isHex(b_[q]) || !isHex(b_[q + 1])) return kNoMatch;
      if (k < 5 && !isPairSeparator(b_[q + 2])) return kNoMatch;
    }
    end = s + 17;
    return s;
  }

 private:
  std::string_view b_;
};

// The classes of the 64 bytes at `at`, NUL-padded past the end of the block.
template <typename Matcher>
typename Matcher::Classes classifyAt(std::string_view b, std::size_t at) {
  if (at >= b.size()) return {};
  if (b.size() - at >= kAnchorBlock) return Matcher::classify(b.data() + at);
  char padded[kAnchorBlock] = {};
  std::memcpy(padded, b.data() + at, b.size() - at);
  return Matcher::classify(padded);
}

// Whether the match [start, end) is a whole line of `b` that more lines follow.
bool isWholeLine(std::string_view b, std::size_t start, std::size_t end) {
  return end < b.size() && b[end] == '\n' && start > 0 && b[start - 1] == '\n';
}

// Where to look for a run of address lines (line_runs.h): after each
// address that is a line of its own, but after looks that found none only
// further and further on (64 bytes after the last, then 128, ... up to
// 64 KiB), so that input where such lines are mixed with others costs little
// more than matching it address by address. A run found starts it over.
// A run is at most `room` bytes, what the entry list holds without a new
// chunk, so that it goes in at once.
template <typename Matcher>
class LineRunSearch {
 public:
  // The run of address lines from `at`, which follows a line break.
  LineRun from(std::string_view b, std::size_t at, std::size_t room) {
    if (at < nextLook_) return {};
    const std::string_view rest = b.substr(at, room);
    if (rest.size() < kLineRunMinBytes) return {};
    const LineRun run = Matcher::lineRun(rest);
    if (run.lines != 0) {
      misses_ = 0;
    } else {
      nextLook_ = at + (kAnchorBlock << misses_);
      misses_ = std::min(misses_ + 1, kMostMisses);
    }
    return run;
  }

 private:
  static constexpr unsigned kMostMisses = 10;
  std::size_t nextLook_ = 0;
  unsigned misses_ = 0;
};

// After an address that is a line of its own, the lines after it are taken
// as they stand as long as they are address lines too: input that lists
// addresses one a line is matched a run of lines at a time.
template <typename Matcher>
std::size_t scan(std::string_view b, bool atEnd, EntryList& out) {
  const std::size_t n = b.size();
  // Starts below startLimit are tried; their anchors lie below anchorLimit.
  const std::size_t startLimit =
      atEnd ? n : (n >= kMaxAddressLength ? n - kMaxAddressLength + 1 : 0);
  const std::size_t anchorLimit = std::min(n, startLimit + Matcher::kLookBehind);
  const Matcher matcher(b);
  std::size_t resume = 0;
  LineRunSearch<Matcher> lineRuns;
  // The classes of the blocks before, at and after `at`.
  typename Matcher::Classes window[3] = {{}, classifyAt<Matcher>(b, 0), {}};
  for (std::size_t at = 0; at < anchorLimit;) {
    window[2] = classifyAt<Matcher>(b, at + kAnchorBlock);
    std::uint64_t bits = Matcher::anchors(window[0], window[1], window[2]);
    if (anchorLimit - at < kAnchorBlock) bits &= (std::uint64_t{1} << (anchorLimit - at)) - 1;
    bool leapt = false;
    while (bits != 0) {
      const std::size_t a = at + static_cast<std::size_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      std::size_t end = 0;
      const std::size_t start = matcher.matchAt(a, resume, window, at, end);
      if (start == kNoMatch || start >= startLimit) continue;
      out.push_back(b.substr(start, end - start));
      resume = end;
      if (!isWholeLine(b, start, end)) continue;
      const LineRun run = lineRuns.from(b, end + 1, out.roomLeft());
      if (run.lines == 0) continue;
      out.appendLines(b.substr(end + 1, run.bytes), run.lines);
      resume = end + 1 + run.bytes;
      leapt = true;
      break;
    }
    if (leapt) {
      // On from the block of the resume point, whose anchors before it
      // have no match from there.
      at = resume & ~std::size_t{kAnchorBlock - 1};
      window[0] = at == 0 ? typename Matcher::Classes{} : classifyAt<Matcher>(b, at - kAnchorBlock);
      window[1] = classifyAt<Matcher>(b, at);
      continue;
    }
    at += kAnchorBlock;
    window[0] = window[1];
    window[1] = window[2];
  }
  return atEnd ? n : std::max(resume, startLimit);
}

}  // namespace

std::size_t scanAddresses(std::string_view bytes, Mode mode, BlockEnd end, EntryList& out) {
  const bool atEnd = end == BlockEnd::kInputEnds;
  return mode == Mode::kMac ? scan<MacMatcher>(bytes, atEnd, out)
                            : scan<Ipv4Matcher>(bytes, atEnd, out);
}

EntryList findAddresses(std::string_view bytes, Mode mode) {
  EntryList out;
  scanAddresses(bytes, mode, BlockEnd::kInputEnds, out);
  return out;
}

}  // namespace netsift
