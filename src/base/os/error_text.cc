#include "base/os/error_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace netsift {
namespace {

// strerror_r comes in two shapes: GNU returns the text (which may not be in
// `buf`), XSI returns 0 and fills `buf`. The overloads pick whichever applies.
[[maybe_unused]] const char* strerrorText(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] const char* strerrorText(int xsiResult, const char* buf) {
  return xsiResult == 0 ? buf : "unknown error";
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string errorText(std::string_view op, std::string_view name, int err) {
  char buf[256];
  std::string_view reason = strerrorText(::strerror_r(err, buf, sizeof buf), buf);
  std::string text;
  text.reserve(op.size() + name.size() + reason.size() + 3);
  text.append(op).append(" ").append(name).append(": ");
  std::transform(reason.begin(), reason.end(), std::back_inserter(text), lowerAscii);
  return text;
}

}  // namespace netsift
