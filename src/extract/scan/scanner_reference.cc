/*
 * Matches IPv4 or MAC addresses by index over a borrowed view. Each matcher takes a start and
 * returns the index just past its match, or kFail. The IPv4 side hands the rest of the pattern
 * down as a callable, so a choice of digits stands only if everything after it matches too. The
 * results are views into the caller's bytes, which must outlive them.
 */
#include "extract/scan/scanner_reference.h"

#include <cstddef>

namespace netsift {
namespace {

constexpr std::size_t kFail = static_cast<std::size_t>(-1);

class Reference {
 public:
  explicit Reference(std::string_view s) : s_(s) {}

  // The byte at i; past the end, NUL, which no item of either pattern accepts
  // (a real NUL in the input is rejected the same way).
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  // Bytes above 0x7f fall outside these ASCII ranges whether char is signed or not.
  bool in(std::size_t i, char lo, char hi) const { return at(i) >= lo && at(i) <= hi; }
  bool hex(std::size_t i) const { return in(i, '0', '9') || in(i, 'a', 'f') || in(i, 'A', 'F'); }

  // ((25[0-5])|(2[0-4][0-9])|([0-1]?\d?\d)) at i, then `rest`; the end of
  // the first way that succeeds, or kFail.
  template <typename Rest>
  std::size_t octet(std::size_t i, Rest rest) const {
    std::size_t r;
    if (at(i) == '2' && at(i + 1) == '5' && in(i + 2, '0', '5') && (r = rest(i + 3)) != kFail)
      return r;
    if (at(i) == '2' && in(i + 1, '0', '4') && in(i + 2, '0', '9') && (r = rest(i + 3)) != kFail)
      return r;
    for (bool takeFirst : {true, false}) {
      if (takeFirst && !in(i, '0', '1')) continue;
      const std::size_t j = takeFirst ? i + 1 : i;
      for (bool takeSecond : {true, false}) {
        if (takeSecond && !in(j, '0', '9')) continue;
        const std::size_t k = takeSecond ? j + 1 : j;
        if (in(k, '0', '9') && (r = rest(k + 1)) != kFail) return r;
      }
    }
    return kFail;
  }

  // (OCTET\.){3}OCTET
  std::size_t ipv4(std::size_t i) const {
    // Built from the last octet backwards, since each step calls the one declared before it.
    auto done = [](std::size_t e) { return e; };
    auto fourth = [&](std::size_t e) { return octet(e, done); };
    auto dot3 = [&](std::size_t e) { return at(e) == '.' ? fourth(e + 1) : kFail; };
    auto third = [&](std::size_t e) { return octet(e, dot3); };
    auto dot2 = [&](std::size_t e) { return at(e) == '.' ? third(e + 1) : kFail; };
    auto second = [&](std::size_t e) { return octet(e, dot2); };
    auto dot1 = [&](std::size_t e) { return at(e) == '.' ? second(e + 1) : kFail; };
    return octet(i, dot1);
  }

  // (([a-fA-F0-9]{2}[:-]){5}[a-fA-F0-9]{2})|([a-fA-F0-9]{4}\.[a-fA-F0-9]{4}\.[a-fA-F0-9]{4})
  std::size_t mac(std::size_t i) const {
    std::size_t j = i;
    bool ok = true;
    for (int k = 0; k < 5 && ok; ++k, j += 3) {
      ok = hex(j) && hex(j + 1) && (at(j + 2) == ':' || at(j + 2) == '-');
    }
    if (ok && hex(j) && hex(j + 1)) return j + 2;
    // The failed loop has already moved j, so the dotted form starts again from i.
    j = i;
    ok = true;
    for (int g = 0; g < 3 && ok; ++g, j += 5) {
      ok = hex(j) && hex(j + 1) && hex(j + 2) && hex(j + 3) && (g == 2 || at(j + 4) == '.');
    }
    // j is now i + 15, one past the end, as the last group has no dot.
    return ok ? i + 14 : kFail;
  }

 private:
  std::string_view s_;
};

}  // namespace

std::vector<std::string_view> referenceFindAddresses(std::string_view bytes, bool mac) {
  const Reference ref(bytes);
  std::vector<std::string_view> found;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = mac ? ref.mac(i) : ref.ipv4(i);
    if (end == kFail) {
      ++i;
    } else {
      found.push_back(bytes.substr(i, end - i));
      // A match is never empty, so the loop always advances.
      i = end;
    }
  }
  return found;
}

}  // namespace netsift
