// Fuzzes quote(). For any input bytes the result must
//   - be valid UTF-8, open and close with '"', and hold no other bare '"';
//   - use only the escapes \\ \" \a \b \f \n \r \t \v \xHH \uHHHH \UHHHHHHHH,
//     hex digits in lower case;
//   - decode back to exactly the input bytes;
//   - use each form only where it belongs: \xHH for controls without a letter
//     escape, DEL and bytes that begin no valid UTF-8 sequence; \u and \U for
//     code points isPrintable() rejects (\U only above U+FFFF); bare
//     characters only for printable code points.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/quote.h"

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0; its code point in *cp.
std::size_t utf8Sequence(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t n;
  char32_t c;
  if (b(0) < 0x80) {
    *cp = b(0);
    return 1;
  } else if (b(0) >= 0xc2 && b(0) <= 0xdf) {
    n = 2;
    c = b(0) & 0x1f;
  } else if (b(0) >= 0xe0 && b(0) <= 0xef) {
    n = 3;
    c = b(0) & 0x0f;
  } else if (b(0) >= 0xf0 && b(0) <= 0xf4) {
    n = 4;
    c = b(0) & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3f);
  }
  const char32_t minimum = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  *cp = c;
  return n;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits are not allowed
}

std::string escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out;
}

[[noreturn]] void fail(const char* why, std::string_view in, std::string_view out, std::size_t at) {
  std::fprintf(stderr, "quote(): %s at output offset %zu\ninput:  %s\noutput: %s\n", why, at,
               escaped(in).c_str(), escaped(out).c_str());
  std::abort();
}

char namedEscape(char letter) {
  switch (letter) {
    case '\\':
      return '\\';
    case '"':
      return '"';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return 0;
  }
}

bool hasLetterEscape(unsigned char c) {
  return c == '\a' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string result = netsift::quote(in);
  const std::string_view out(result);

  for (std::size_t i = 0; i < out.size();) {
    char32_t cp;
    const std::size_t n = utf8Sequence(out.substr(i), &cp);
    if (n == 0) fail("not valid UTF-8", in, out, i);
    i += n;
  }
  if (out.size() < 2 || out.front() != '"' || out.back() != '"') {
    fail("not enclosed in double quotes", in, out, 0);
  }

  std::size_t at = 0;  // how much of the input has been decoded
  const std::size_t last = out.size() - 1;
  for (std::size_t i = 1; i < last;) {
    if (out[i] == '"') fail("bare double quote", in, out, i);
    if (out[i] != '\\') {
      char32_t cp;
      const std::size_t n = utf8Sequence(out.substr(i, last - i), &cp);
      if (n == 0) fail("character cut by the closing quote", in, out, i);
      if (!netsift::isPrintable(cp)) fail("non-printable character left bare", in, out, i);
      if (in.substr(at, n) != out.substr(i, n))
        fail("bare character differs from input", in, out, i);
      at += n;
      i += n;
      continue;
    }
    if (i + 1 >= last) fail("backslash at the end", in, out, i);
    const char letter = out[i + 1];
    if (const char c = namedEscape(letter); c != 0) {
      if (at >= in.size() || in[at] != c) fail("escape decodes to another byte", in, out, i);
      ++at;
      i += 2;
      continue;
    }
    const std::size_t digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
    if (digits == 0) fail("unknown escape", in, out, i);
    if (i + 2 + digits > last) fail("escape cut short", in, out, i);
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int h = hexValue(out[i + 2 + k]);
      if (h < 0) fail("not a lower-case hex digit", in, out, i + 2 + k);
      value = (value << 4) | static_cast<char32_t>(h);
    }
    if (letter == 'x') {
      if (at >= in.size() || static_cast<unsigned char>(in[at]) != value) {
        fail("\\x escape decodes to another byte", in, out, i);
      }
      char32_t ignored;
      const bool allowed = value == 0x7f ||
                           (value < 0x20 && !hasLetterEscape(static_cast<unsigned char>(value))) ||
                           (value >= 0x80 && utf8Sequence(in.substr(at), &ignored) == 0);
      if (!allowed) fail("\\x escape for a byte that needs another form", in, out, i);
      ++at;
    } else {
      char32_t cp;
      const std::size_t n = utf8Sequence(in.substr(at), &cp);
      if (n == 0 || cp != value) fail("\\u escape decodes to another character", in, out, i);
      if (cp < 0x80) fail("\\u escape for an ASCII byte", in, out, i);
      if ((letter == 'U') != (cp > 0xffff)) fail("\\u and \\U mixed up", in, out, i);
      if (netsift::isPrintable(cp)) fail("printable character escaped", in, out, i);
      at += n;
    }
    i += 2 + digits;
  }
  if (at != in.size()) fail("output decodes to a prefix of the input only", in, out, last);
  return 0;
}
