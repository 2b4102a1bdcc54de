/*
 * Tests each of the 64 positions directly against the spacing rules, reading neighbouring bytes in
 * place, so no mask has to carry bits across a block edge.
 */
#include "extract/scan/anchors_reference.h"

#include "extract/scan/anchors.h"
#include "extract/scan/byte_class.h"

namespace netsift {
namespace {

bool flankedDot(const char* p, int i, bool (*inAddress)(char)) {
  return isDot(p[i]) && inAddress(p[i - 1]) && inAddress(p[i + 1]);
}

bool flankedPairSeparator(const char* p, int i) {
  return isPairSeparator(p[i]) && isHex(p[i - 1]) && isHex(p[i + 1]);
}

bool ipv4Anchor(const char* p, int i) {
  if (!flankedDot(p, i, isDigit)) return false;
  for (int second = i + 2; second <= i + 4; ++second) {
    if (!flankedDot(p, second, isDigit)) continue;
    for (int third = second + 2; third <= second + 4; ++third) {
      if (flankedDot(p, third, isDigit)) return true;
    }
  }
  return false;
}

bool macAnchor(const char* p, int i) {
  bool pairs = true;
  // In aa:bb-cc:dd:ee:ff, i = 2 tests 2, 5, 8, 11 and 14; the two separators may mix.
  for (int k = 0; k < 5; ++k) pairs = pairs && flankedPairSeparator(p, i + 3 * k);
  return pairs || (flankedDot(p, i, isHex) && flankedDot(p, i + 5, isHex));
}

template <bool (*anchor)(const char*, int)>
std::uint64_t collect(const char* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < static_cast<int>(kAnchorBlock); ++i) {
    if (anchor(p, i)) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

}  // namespace

std::uint64_t ipv4AnchorsByRule(const char* p) { return collect<ipv4Anchor>(p); }
std::uint64_t macAnchorsByRule(const char* p) { return collect<macAnchor>(p); }

}  // namespace netsift
