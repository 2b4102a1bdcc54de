// Double-quoted rendering of a byte string for messages ("%q").
//
// Backslash and double quote get a backslash; \a \b \f \n \r \t \v for those
// controls; other controls, DEL and bytes that are not valid UTF-8 as \xHH;
// other non-printable code points as \uHHHH (\UHHHHHHHH above U+FFFF), lower-
// case hex; printable characters, non-ASCII ones included, as they are.
// Printability comes from a generated table of Unicode ranges, not the locale.
//
//   quote("a\"b") == "\"a\\\"b\""      quote("\xff") == "\"\\xff\""
#pragma once

#include <string>
#include <string_view>

namespace netsift {

std::string quote(std::string_view bytes);

// True if code point `c` is printable: a letter, mark, number, punctuation,
// symbol, or the ASCII space.
bool isPrintable(char32_t c);

}  // namespace netsift
