#include "probe/host_name.h"

#include <cstddef>

namespace netsift {
namespace {

constexpr std::string_view kPointer = "pointer";

// White space as the lookup output is read: no vertical tab.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// kPointer holds only lower-case letters, and setting bit 0x20 maps exactly
// the upper-case ASCII letters onto the lower-case ones and no other byte
// onto a letter: so this compares in any ASCII case.
bool isPointerAt(std::string_view text, std::size_t i) {
  for (std::size_t k = 0; k < kPointer.size(); ++k) {
    if ((text[i + k] | 0x20) != kPointer[k]) return false;
  }
  return true;
}

}  // namespace

std::string_view findHostName(std::string_view lookupOutput) {
  const std::string_view text = lookupOutput;
  // "pointer", one white-space byte and the name's first byte.
  for (std::size_t i = 0; i + kPointer.size() + 2 <= text.size(); ++i) {
    if (!isPointerAt(text, i)) continue;
    const std::size_t start = i + kPointer.size() + 1;
    if (!isSpace(text[start - 1]) || isSpace(text[start])) continue;
    std::size_t end = start;
    while (end < text.size() && !isSpace(text[end])) ++end;
    return text.substr(start, end - start);
  }
  return {};
}

}  // namespace netsift
