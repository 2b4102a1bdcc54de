// Fuzzes findHostName() against a plain version of the rule: fold the text to
// lower case (ASCII letters only), take each occurrence of "pointer" in turn,
// and accept the first that is followed by exactly one white-space byte and
// then a byte that is not white space; the name runs from there to the next
// white space or the end. White space here is space, \t, \n, \f and \r (not
// \v). The name must be the same bytes at the same place in the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "escaped.h"
#include "probe/host_name.h"
#include "probe/probe.h"

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
};

Span referenceHostName(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  for (std::size_t at = folded.find("pointer"); at != std::string::npos;
       at = folded.find("pointer", at + 1)) {
    const std::size_t space = at + 7;
    const std::size_t start = space + 1;
    if (start >= folded.size()) break;  // later occurrences are even shorter
    if (!isWhite(folded[space]) || isWhite(folded[start])) continue;
    std::size_t end = start;
    while (end < folded.size() && !isWhite(folded[end])) ++end;
    return {start, end - start};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view got = netsift::findHostName(text);
  const Span want = referenceHostName(text);

  bool same = got.size() == want.length;
  if (same && !got.empty()) {
    // The name is a view into the input, at the place the rule gives.
    const auto from = reinterpret_cast<std::uintptr_t>(text.data());
    const auto name = reinterpret_cast<std::uintptr_t>(got.data());
    same = name >= from && name - from == want.offset;
  }
  if (!same) {
    std::fprintf(stderr,
                 "findHostName differs from the rule\ninput:    \"%s\"\ngot:      \"%s\"\n"
                 "expected: \"%s\" at offset %zu\n",
                 escaped(text).c_str(), escaped(got).c_str(),
                 escaped(text.substr(want.offset, want.length)).c_str(), want.offset);
    std::abort();
  }
  return 0;
}
