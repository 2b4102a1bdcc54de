#include <string_view>

#include "probe/probe.h"

namespace netsift {
namespace {

constexpr std::string_view kPointer = "pointer";

// White space as the lookup output is read: no vertical tab.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isPointerAt(std::string_view text, std::size_t i) {
  for (std::size_t k = 0; k < kPointer.size(); ++k) {
    if (lowerAscii(text[i + k]) != kPointer[k]) return false;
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
