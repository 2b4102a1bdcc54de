// Internal to the scanner (src/extract/scan): other code uses scanner.h and
// block_scanner.h.
//
// Address lines: lines that hold exactly one address of the mode and
// nothing else, each ended by "\n", as in a list of addresses one a line.
// After a line break, the matches of such lines are the lines themselves
// (without their breaks), so the scanner can take a run of them as it
// stands instead of matching address by address:
//
//   IPv4: three full stops and four octets of one to three digits, each of
//         value at most 255 ("10.0.0.1", "010.1.2.255"). A line like
//         "256.1.1.1" or "1.2.3.4.5" is not one: its match is only a part
//         of it.
//   MAC:  "hh:hh:hh:hh:hh:hh" with any mix of ":" and "-", or
//         "hhhh.hhhh.hhhh", h a hex digit of either case.
//
// The bytes are looked at 64 at a time, as long as 66 are left: in each, the
// whole lines up to its last line break, all of which must be address lines
// for any of them to be taken. So the run found is a prefix of the longest
// one, not always all of it. Cost: a few vector instructions per 16
// bytes and a few bit operations per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace netsift {

// Fewer bytes than this hold no run.
inline constexpr std::size_t kLineRunMinBytes = 66;

struct LineRun {
  std::size_t bytes = 0;  // of the run, its last line break included
  std::size_t lines = 0;
};

// Address lines at the start of `bytes`, which must start the input or
// follow a line break.
LineRun ipv4LineRun(std::string_view bytes);
LineRun macLineRun(std::string_view bytes);

// What the two decide from: bit i describes p[i], for i in [0, 64).
struct Ipv4LineClasses {
  std::uint64_t digits = 0;
  std::uint64_t dots = 0;
  std::uint64_t breaks = 0;  // "\n"
  // p[i..i+2], taken as three digits, make a value above 255; meaningful
  // where they are digits. So the IPv4 classes read 66 bytes, not 64.
  std::uint64_t aboveOctet = 0;
};
struct MacLineClasses {
  std::uint64_t hexDigits = 0;
  std::uint64_t pairSeparators = 0;  // ":" and "-"
  std::uint64_t dots = 0;
  std::uint64_t breaks = 0;
};

// With SSE2 where the compiler targets it; the scalar versions are what
// other targets use and what the tests hold those against.
Ipv4LineClasses classifyIpv4Lines(const char* p);
MacLineClasses classifyMacLines(const char* p);
Ipv4LineClasses classifyIpv4LinesScalar(const char* p);
MacLineClasses classifyMacLinesScalar(const char* p);

// The whole lines of the 64 bytes that `c` describes, which start at a line
// start, up to their last line break, if all of them are address lines;
// else none.
LineRun ipv4LinesIn(const Ipv4LineClasses& c);
LineRun macLinesIn(const MacLineClasses& c);

}  // namespace netsift
