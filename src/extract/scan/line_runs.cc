// Address lines are checked on the class masks of 64 bytes at once. Each
// step of 64 bytes starts at a line start and takes the lines up to its last
// line break, so no state is carried from one step to the next; a step reads
// again the bytes of the unfinished line at its end.
#include "extract/scan/line_runs.h"

#include "extract/scan/byte_class.h"
#include "extract/scan/sse2_bytes.h"

namespace netsift {
namespace {

constexpr std::size_t kStep = 64;
constexpr std::size_t kRead = kLineRunMinBytes;  // bytes read for a step
static_assert(kRead == kStep + 2);

std::uint64_t lowBits(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The bits of the lines up to the last line break, or 0 if there is none.
std::uint64_t wholeLines(std::uint64_t breaks) {
  return breaks == 0 ? 0 : lowBits(64 - static_cast<unsigned>(__builtin_clzll(breaks)));
}

// The one bits of x, without the call that __builtin_popcountll() is where
// the target may lack the instruction.
std::size_t countBits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<std::size_t>((x * 0x0101010101010101) >> 56);
}

// The separator after each digit run that `marks` starts: adding a bit at
// the start of a run of digits carries through it to the byte after it.
std::uint64_t nextSeparator(std::uint64_t digits, std::uint64_t marks, std::uint64_t separators) {
  return (digits + marks) & separators;
}

template <typename Classes, LineRun (*linesIn)(const Classes&), Classes (*classify)(const char*)>
LineRun lineRun(std::string_view bytes) {
  LineRun run;
  while (bytes.size() - run.bytes >= kRead) {
    const LineRun step = linesIn(classify(bytes.data() + run.bytes));
    if (step.lines == 0) break;
    run.bytes += step.bytes;
    run.lines += step.lines;
  }
  return run;
}

}  // namespace

LineRun ipv4LinesIn(const Ipv4LineClasses& c) {
  const std::uint64_t lines = wholeLines(c.breaks);
  const std::uint64_t d = c.digits & lines;
  const std::uint64_t dots = c.dots & lines;
  const std::uint64_t breaks = c.breaks & lines;
  const std::uint64_t starts = ((breaks << 1) | 1) & lines;
  // Only digits, full stops and breaks; every line starts with a digit (so
  // none is empty), every full stop has a digit on both sides, and no digit
  // run is longer than three.
  std::uint64_t bad = lines & ~(d | dots | breaks);
  bad |= (starts & ~d) | (dots & ~(d << 1)) | (dots & ~(d >> 1));
  bad |= d & (d >> 1) & (d >> 2) & (d >> 3);
  // Three digits (which are then a whole octet) of value at most 255.
  bad |= d & (d >> 1) & (d >> 2) & c.aboveOctet;
  // Each line's first three separators are full stops and its fourth is its
  // line break, which every break must be.
  const std::uint64_t separators = dots | breaks;
  const std::uint64_t first = nextSeparator(d, starts, separators);
  const std::uint64_t second = nextSeparator(d, first << 1, separators);
  const std::uint64_t third = nextSeparator(d, second << 1, separators);
  bad |= (first | second | third) & ~dots;
  bad |= nextSeparator(d, third << 1, separators) ^ breaks;
  if (lines == 0 || bad != 0) return {};
  return {static_cast<std::size_t>(64 - __builtin_clzll(breaks)), countBits(breaks)};
}

LineRun macLinesIn(const MacLineClasses& c) {
  // Relative to the line start: where the hex digits and the separators of
  // each form lie.
  constexpr std::uint64_t kPairHex = 0b11011011011011011;
  constexpr std::uint64_t kPairSeparators = 0b00100100100100100;
  constexpr std::uint64_t kGroupHex = 0b11110111101111;
  constexpr std::uint64_t kGroupDots = 0b00001000010000;
  LineRun run;
  unsigned start = 0;
  for (std::uint64_t breaks = c.breaks; breaks != 0; breaks &= breaks - 1) {
    const auto end = static_cast<unsigned>(__builtin_ctzll(breaks));
    const std::uint64_t hex = (c.hexDigits >> start) & lowBits(end - start);
    bool fits = false;
    if (end - start == 17) {
      fits = hex == kPairHex && ((c.pairSeparators >> start) & lowBits(17)) == kPairSeparators;
    } else if (end - start == 14) {
      fits = hex == kGroupHex && ((c.dots >> start) & lowBits(14)) == kGroupDots;
    }
    if (!fits) return {};
    ++run.lines;
    start = end + 1;
  }
  run.bytes = start;
  return run;
}

LineRun ipv4LineRun(std::string_view bytes) {
  return lineRun<Ipv4LineClasses, ipv4LinesIn, classifyIpv4Lines>(bytes);
}

LineRun macLineRun(std::string_view bytes) {
  return lineRun<MacLineClasses, macLinesIn, classifyMacLines>(bytes);
}

Ipv4LineClasses classifyIpv4LinesScalar(const char* p) {
  Ipv4LineClasses c;
  // Signed, as the vector comparisons: bytes above 127 are below '2'.
  const auto above = [](char b, char than) { return static_cast<signed char>(b) > than; };
  for (unsigned i = 0; i < kStep; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (isDigit(p[i])) c.digits |= bit;
    if (isDot(p[i])) c.dots |= bit;
    if (p[i] == '\n') c.breaks |= bit;
    if (above(p[i], '2') ||
        (p[i] == '2' && (above(p[i + 1], '5') || (p[i + 1] == '5' && above(p[i + 2], '5')))))
      c.aboveOctet |= bit;
  }
  return c;
}

MacLineClasses classifyMacLinesScalar(const char* p) {
  MacLineClasses c;
  for (unsigned i = 0; i < kStep; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (isHex(p[i])) c.hexDigits |= bit;
    if (isPairSeparator(p[i])) c.pairSeparators |= bit;
    if (isDot(p[i])) c.dots |= bit;
    if (p[i] == '\n') c.breaks |= bit;
  }
  return c;
}

#if defined(__SSE2__)

using namespace sse2_bytes;

Ipv4LineClasses classifyIpv4Lines(const char* p) {
  Ipv4LineClasses c;
  for (unsigned k = 0; k < kStep / 16; ++k) {
    const __m128i v = load(p + std::size_t{16} * k);
    c.digits |= bitsOf(digits(v), k);
    c.dots |= bitsOf(equals(v, '.'), k);
    c.breaks |= bitsOf(equals(v, '\n'), k);
    const __m128i next = load(p + std::size_t{16} * k + 1);
    const __m128i after = load(p + std::size_t{16} * k + 2);
    const __m128i tail =
        _mm_or_si128(above(next, '5'), _mm_and_si128(equals(next, '5'), above(after, '5')));
    c.aboveOctet |= bitsOf(_mm_or_si128(above(v, '2'), _mm_and_si128(equals(v, '2'), tail)), k);
  }
  return c;
}

MacLineClasses classifyMacLines(const char* p) {
  MacLineClasses c;
  for (unsigned k = 0; k < kStep / 16; ++k) {
    const __m128i v = load(p + std::size_t{16} * k);
    c.hexDigits |= bitsOf(hexDigits(v), k);
    c.pairSeparators |= bitsOf(pairSeparators(v), k);
    c.dots |= bitsOf(equals(v, '.'), k);
    c.breaks |= bitsOf(equals(v, '\n'), k);
  }
  return c;
}

#else

Ipv4LineClasses classifyIpv4Lines(const char* p) { return classifyIpv4LinesScalar(p); }
MacLineClasses classifyMacLines(const char* p) { return classifyMacLinesScalar(p); }

#endif

}  // namespace netsift
