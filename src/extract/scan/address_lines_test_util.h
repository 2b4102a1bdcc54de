// For the extract tests: input that lists addresses one a line, as the
// scanner takes it a run of lines at a time (line_runs.h), with now and then
// a line that is not an address line, where a run must end.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace netsift::testing {

// Lines near address lines that are not, of each mode: a part of them
// matches, or none, or more than one address.
inline constexpr std::string_view kNotIpv4Lines[] = {
    "256.1.2.3", "1.2.3.256", "1.2.300.4", "1.2.3.4.5",       "1.2.3",      "",
    "1..2.3.4",  "1.2.3.4.",  ".1.2.3.4",  "1234.1.1.1",      "1.1.1.1234", "1.2.3.4 ",
    "1.2.3.4\r", "a1.2.3.4",  "1.2.3.4x",  "1.2.3.4 5.6.7.8", "\xb1.2.3.4", "aa:bb:cc:dd:ee:ff"};
inline constexpr std::string_view kNotMacLines[] = {"aa:bb:cc:dd:ee:fg",  "aa:bb:cc:dd:ee:ff:00",
                                                    "aa:bb:cc:dd:ee",     "aa.bb.cc.dd.ee.ff",
                                                    "aaaa.bbbb.ccc",      "aaaa:bbbb:cccc",
                                                    "aaaa.bbbb.ccccc",    "xaa:bb:cc:dd:ee:ff",
                                                    "aa:bb:cc:dd:ee:ff ", "",
                                                    "10.0.0.1",           "aa::bb:cc:dd:ee:ff",
                                                    "0000.1111.2222.3333"};

// About `length` bytes of lines: address lines of `mac` mode but one in
// `oneIn` on average, which is not.
inline std::string addressLines(std::mt19937& rng, std::size_t length, bool mac, unsigned oneIn) {
  std::string s;
  const auto octet = [&rng] {
    // Often near the largest values, where three digits may be too many.
    const unsigned v = rng() % 3 == 0 ? 240 + rng() % 16 : rng() % 256;
    std::string text = v < 100 && rng() % 8 == 0 ? "0" : "";  // "042" fits too
    text += std::to_string(v);
    return text;
  };
  const std::string_view hex = "0123456789abcdefABCDEF";
  while (s.size() < length) {
    if (oneIn != 0 && rng() % oneIn == 0) {
      s += mac ? kNotMacLines[rng() % std::size(kNotMacLines)]
               : kNotIpv4Lines[rng() % std::size(kNotIpv4Lines)];
    } else if (!mac) {
      s += octet() + "." + octet() + "." + octet() + "." + octet();
    } else if (rng() % 4 == 0) {
      for (int i = 0; i < 14; ++i) s += i % 5 == 4 ? '.' : hex[rng() % hex.size()];
    } else {
      for (int i = 0; i < 17; ++i) s += i % 3 == 2 ? ":-"[rng() % 2] : hex[rng() % hex.size()];
    }
    s += '\n';
  }
  return s;
}

}  // namespace netsift::testing
