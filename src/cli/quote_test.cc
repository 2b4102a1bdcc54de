#include "cli/quote.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace netsift {
namespace {

struct QuoteCase {
  std::string input;
  std::string expected;
};

// Inputs with a NUL byte need the explicit length.
std::string bytes(const char* data, std::size_t size) { return {data, size}; }

const QuoteCase kQuoteCases[] = {
    // Plain ASCII and the two escaped printables.
    {"", R"("")"},
    {"abc", R"("abc")"},
    {" ", R"(" ")"},
    {"~!@#$%^&*()_+-=[]{}|;':,./<>?`", R"("~!@#$%^&*()_+-=[]{}|;':,./<>?`")"},
    {"a\"b", R"("a\"b")"},
    {"a\\b", R"("a\\b")"},
    {"\\\"", R"("\\\"")"},

    // Controls with a letter of their own.
    {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
    {"x\ny", R"("x\ny")"},

    // Other controls and DEL as two hex digits.
    {bytes("\0", 1), R"("\x00")"},
    {"\x01\x06\x0e\x1b\x1f", R"("\x01\x06\x0e\x1b\x1f")"},
    {"\x7f", R"("\x7f")"},
    {bytes("a\0b", 3), R"("a\x00b")"},

    // Printable non-ASCII characters stay as they are.
    {"\xc3\xa9", "\"\xc3\xa9\""},                                  // U+00E9 e acute
    {"\xc2\xa1", "\"\xc2\xa1\""},                                  // U+00A1 inverted exclamation
    {"e\xcc\x81", "\"e\xcc\x81\""},                                // U+0301 combining accent
    {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},  // CJK
    {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // U+FFFD replacement char
    {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // U+1F600 emoji
    {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},                  // U+10000 Linear B

    // Non-printable code points as \u or \U, lower-case hex.
    {"\xc2\x80", R"("\u0080")"},  // C1 control
    {"\xc2\x85", R"("\u0085")"},  // next line
    {"\xc2\x9f", R"("\u009f")"},
    {"\xc2\xa0", R"("\u00a0")"},              // no-break space
    {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
    {"\xcd\xb8", R"("\u0378")"},              // unassigned
    {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
    {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
    {"\xe2\x80\xa9", R"("\u2029")"},          // paragraph separator
    {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
    {"\xee\x80\x80", R"("\ue000")"},          // private use
    {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
    {"\xef\xbf\xbf", R"("\uffff")"},          // noncharacter
    {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
    {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // last code point
    {"a\xe2\x80\x8b"
     "b",
     R"("a\u200bb")"},

    // Bytes that do not begin valid UTF-8, one \x each; decoding goes on at
    // the next byte.
    {"\xff", R"("\xff")"},
    {"\xfe\xf8\xfc", R"("\xfe\xf8\xfc")"},
    {"\x80", R"("\x80")"},  // lone continuation
    {"\xbf\x80", R"("\xbf\x80")"},
    {"a\xffz", R"("a\xffz")"},
    {"\xc0\xaf", R"("\xc0\xaf")"},                                  // overlong "/"
    {"\xc1\xbf", R"("\xc1\xbf")"},                                  // overlong U+007F
    {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},                          // overlong, 3 bytes
    {"\xe0\x9f\xbf", R"("\xe0\x9f\xbf")"},                          // overlong U+07FF
    {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},                  // overlong, 4 bytes
    {"\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},                  // overlong U+FFFF
    {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                          // surrogate U+D800
    {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},                          // surrogate U+DFFF
    {"\xed\xa0\xbd\xed\xb8\x80", R"("\xed\xa0\xbd\xed\xb8\x80")"},  // pair
    {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},                  // U+110000
    {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
    {"\xf7\xbf\xbf\xbf", R"("\xf7\xbf\xbf\xbf")"},
    {"\xc3", R"("\xc3")"},  // cut short at the end
    {"\xc3"
     "A",
     R"("\xc3A")"},  // cut short by ASCII
    {"\xe2\x82", R"("\xe2\x82")"},
    {"\xe2\x82"
     "A",
     R"("\xe2\x82A")"},
    {"\xe2\x28\xa1", R"("\xe2(\xa1")"},
    {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
    {"\xf0\x9f\x98\xf0\x9f\x98\x80", "\"\\xf0\\x9f\\x98\xf0\x9f\x98\x80\""},
    {"\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},
    {"\xe2\x80\xe2\x80\x8b", R"("\xe2\x80\u200b")"},
    {"\xed\x9f\xbf", R"("\ud7ff")"},  // just below the surrogates
    {"\xee\x80\x80", R"("\ue000")"},  // just above them

    // Escapes of every kind side by side.
    {"\"\xff\n\x01\xc2\xa0\xc3\xa9\\", "\"\\\"\\xff\\n\\x01\\u00a0\xc3\xa9\\\\\""},
};

TEST(QuoteTest, Cases) {
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(quote(c.input), c.expected) << "input: " << c.expected;
  }
}

struct PrintableCase {
  char32_t c;
  bool expected;
};

const PrintableCase kPrintableCases[] = {
    {0x00, false},    {0x1f, false},     {0x20, true},      {0x41, true},        {0x7e, true},
    {0x7f, false},    {0x80, false},     {0x9f, false},     {0xa0, false},       {0xa1, true},
    {0xac, true},     {0xad, false},     {0xae, true},      {0x0300, true},      {0x0378, false},
    {0x0e3f, true},   {0x1680, false},   {0x2000, false},   {0x200b, false},     {0x200d, false},
    {0x2028, false},  {0x2029, false},   {0x202f, false},   {0x20ac, true},      {0x3000, false},
    {0x3042, true},   {0x4e00, true},    {0xd7a3, true},    {0xd800, false},     {0xdfff, false},
    {0xe000, false},  {0xf8ff, false},   {0xfeff, false},   {0xfffd, true},      {0xfffe, false},
    {0xffff, false},  {0x10000, true},   {0x1d400, true},   {0x1f600, true},     {0x20000, true},
    {0xe0001, false}, {0xe007f, false},  {0xe0100, true},   {0xe01ef, true},     {0xe01f0, false},
    {0xf0000, false}, {0x10ffff, false}, {0x110000, false}, {0xffffffff, false},
};

TEST(IsPrintableTest, Cases) {
  for (const PrintableCase& c : kPrintableCases) {
    EXPECT_EQ(isPrintable(c.c), c.expected) << "U+" << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

// --- Agreement with a slow reference --------------------------------------

std::string encodeUtf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
  return s;
}

// A byte sequence of one to four bytes packed with its length, so that the
// encodings of ascending code points give ascending keys.
std::uint64_t sequenceKey(std::string_view s) {
  std::uint64_t key = s.size();
  for (char b : s) key = (key << 8) | static_cast<unsigned char>(b);
  return key << (8 * (4 - s.size()));
}

// Every well-formed UTF-8 sequence, found by encoding every code point that
// is not a surrogate: decoding is a lookup of the next one to four bytes.
class ReferenceDecoder {
 public:
  ReferenceDecoder() {
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      keys_.push_back(sequenceKey(encodeUtf8(c)));
      codePoints_.push_back(c);
    }
  }

  // The length of the sequence at the start of `s` and its code point, or 0.
  std::size_t decode(std::string_view s, char32_t* c) const {
    for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
      const std::uint64_t key = sequenceKey(s.substr(0, n));
      const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
      if (it != keys_.end() && *it == key) {
        *c = codePoints_[static_cast<std::size_t>(it - keys_.begin())];
        return n;
      }
    }
    return 0;
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<char32_t> codePoints_;
};

std::string referenceQuote(const ReferenceDecoder& decoder, std::string_view s) {
  std::string out = "\"";
  char buffer[16];
  while (!s.empty()) {
    char32_t c = 0;
    const std::size_t n = decoder.decode(s, &c);
    if (n == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(s[0])));
      out += buffer;
      s.remove_prefix(1);
      continue;
    }
    const std::string_view named = c == '\a'   ? "\\a"
                                   : c == '\b' ? "\\b"
                                   : c == '\f' ? "\\f"
                                   : c == '\n' ? "\\n"
                                   : c == '\r' ? "\\r"
                                   : c == '\t' ? "\\t"
                                   : c == '\v' ? "\\v"
                                   : c == '"'  ? "\\\""
                                   : c == '\\' ? "\\\\"
                                               : "";
    const auto value = static_cast<unsigned>(c);
    if (!named.empty()) {
      out += named;
    } else if (isPrintable(c)) {
      out += s.substr(0, n);
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
      out += buffer;
    } else if (c < 0x10000) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
      out += buffer;
    } else {
      std::snprintf(buffer, sizeof buffer, "\\U%08x", value);
      out += buffer;
    }
    s.remove_prefix(n);
  }
  return out + "\"";
}

void expectAgreement(const ReferenceDecoder& decoder, const std::string& s) {
  const std::string expected = referenceQuote(decoder, s);
  ASSERT_EQ(quote(s), expected);
}

TEST(QuoteTest, AgreesWithReference) {
  const ReferenceDecoder decoder;

  // Every code point on its own, with an ASCII byte after it.
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    expectAgreement(decoder, encodeUtf8(c) + "z");
  }

  // Every string of one and two bytes.
  std::string s;
  for (int a = 0; a < 256; ++a) {
    s.assign(1, static_cast<char>(a));
    expectAgreement(decoder, s);
    for (int b = 0; b < 256; ++b) {
      s.assign({static_cast<char>(a), static_cast<char>(b)});
      expectAgreement(decoder, s);
    }
  }

  // Three bytes behind the lead bytes where the rules change, and four bytes
  // behind the four-byte leads with a few choices for the last two.
  const int kLeads[] = {0x80, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec,
                        0xed, 0xee, 0xef, 0xf0, 0xf3, 0xf4, 0xf5};
  const int kTails[] = {0x00, 0x41, 0x7f, 0x80, 0xbf, 0xc0, 0xe2, 0xff};
  for (int lead : kLeads) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        s.assign({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
        expectAgreement(decoder, s);
      }
      if (lead < 0xf0) continue;
      for (int c : kTails) {
        for (int d : kTails) {
          s.assign({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                    static_cast<char>(d)});
          expectAgreement(decoder, s);
        }
      }
    }
  }
}

}  // namespace
}  // namespace netsift
