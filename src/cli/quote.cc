#include "cli/quote.h"

#include <cstddef>
#include <cstdint>

namespace netsift {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends a backslash, `letter` and the low `digits` hex digits of `value`.
void appendHexEscape(std::string& out, char letter, char32_t value, int digits) {
  out += '\\';
  out += letter;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xf];
  }
}

bool isContinuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at the start of `s` into `*c` and
// returns its length, or returns 0 if the first byte does not begin one
// (stray continuation byte, overlong form, surrogate, value above U+10FFFF,
// or a sequence cut short). `s` is not empty.
std::size_t decodeUtf8(std::string_view s, char32_t* c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  }
  // The second byte's range depends on the lead byte; that is where overlong
  // forms, surrogates and values above U+10FFFF are shut out.
  std::size_t length;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < lo || byte(1) > hi) return 0;
  char32_t value = b0 & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
    value = (value << 6) | (byte(i) & 0x3fu);
  }
  *c = value;
  return length;
}

// Appends code point `c`, whose UTF-8 form is `encoded`, as it appears
// between the quotes.
void appendCodePoint(std::string& out, char32_t c, std::string_view encoded) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (isPrintable(c)) {
    out += encoded;
    return;
  }
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    appendHexEscape(out, 'x', c, 2);
  } else if (c <= 0xffff) {
    appendHexEscape(out, 'u', c, 4);
  } else {
    appendHexEscape(out, 'U', c, 8);
  }
}

}  // namespace

std::string quote(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::string_view rest = bytes.substr(i);
    char32_t c;
    const std::size_t length = decodeUtf8(rest, &c);
    if (length == 0) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(rest[0]), 2);
      ++i;
      continue;
    }
    appendCodePoint(out, c, rest.substr(0, length));
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace netsift
