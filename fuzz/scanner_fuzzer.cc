// Fuzzes the address scanner against PCRE2 running the two patterns exactly
// as written: bytes, no UTF or UCP (so \d is ASCII only), leftmost-first
// backtracking, each search resuming right after the previous match.
//
// Input: byte 0 picks the mode (bit 0: MAC), bytes 1-2 the block size for the
// block-wise scan (1 to 512), the rest is the text. Both findAddresses() on
// the whole text and a BlockScanner fed block by block must give exactly
// PCRE2's matches. Every
// buffer handed to the scanner is a heap block of exactly its size, so a read
// past either end is caught by AddressSanitizer.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "escaped.h"
#include "extract/block_scanner.h"
#include "extract/entry_list.h"
#include "extract/scanner.h"

namespace {

using Texts = std::vector<std::string>;

class Pcre2Pattern {
 public:
  explicit Pcre2Pattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                          &offset, nullptr);
    if (code_ == nullptr) {
      std::fprintf(stderr, "pcre2_compile failed at %zu: %d\n", static_cast<std::size_t>(offset),
                   error);
      std::abort();
    }
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (data_ == nullptr) std::abort();
  }
  ~Pcre2Pattern() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  Pcre2Pattern(const Pcre2Pattern&) = delete;
  Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

  Texts findAll(std::string_view s) const {
    Texts out;
    PCRE2_SIZE at = 0;
    while (at < s.size()) {
      const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), at, 0,
                                 data_, nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        std::fprintf(stderr, "pcre2_match failed: %d\n", rc);
        std::abort();
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
      if (ov[1] <= ov[0]) std::abort();  // neither pattern can match empty text
      out.emplace_back(s.substr(ov[0], ov[1] - ov[0]));
      at = ov[1];
    }
    return out;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

Texts textsOf(const netsift::EntryList& list) {
  Texts out;
  for (std::string_view v : list) out.emplace_back(v);
  return out;
}

void printTexts(const char* what, const Texts& texts) {
  std::fprintf(stderr, "%s (%zu):", what, texts.size());
  for (const std::string& t : texts) std::fprintf(stderr, " \"%s\"", escaped(t).c_str());
  std::fprintf(stderr, "\n");
}

[[noreturn]] void mismatch(const char* how, std::string_view text, bool mac, std::size_t blockSize,
                           const Texts& expected, const Texts& got) {
  std::fprintf(stderr, "scanner differs from PCRE2 (%s, %s mode, block size %zu)\ninput: \"%s\"\n",
               how, mac ? "MAC" : "IPv4", blockSize, escaped(text).c_str());
  printTexts("PCRE2", expected);
  printTexts("scanner", got);
  std::abort();
}

// Feeds `text` to a BlockScanner `blockSize` bytes at a time, the way a
// reader does, each block in a buffer of exactly its size.
Texts scanBlockwise(std::string_view text, netsift::Mode mode, std::size_t blockSize) {
  netsift::BlockScanner scanner(mode, netsift::Repeats::kKeep);
  for (std::size_t from = 0; from < text.size(); from += blockSize) {
    const std::size_t take = std::min(blockSize, text.size() - from);
    std::unique_ptr<char[]> block(new char[take]);
    std::memcpy(block.get(), text.data() + from, take);
    scanner.consume({block.get(), take});
    if (scanner.carried() >= 2 * netsift::kMaxAddressLength) {
      std::fprintf(stderr, "BlockScanner carries %zu bytes after %zu\n", scanner.carried(),
                   from + take);
      std::abort();
    }
  }
  scanner.finish();
  return textsOf(scanner.take());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const Pcre2Pattern ipv4(netsift::kIpv4Pattern);
  static const Pcre2Pattern mac(netsift::kMacPattern);

  const bool macMode = (data[0] & 1) != 0;
  const std::size_t blockSize = 1 + ((data[1] | (static_cast<std::size_t>(data[2]) << 8)) % 512);
  // A copy of exactly the text's size, so over-reads past its end are seen.
  const std::size_t textSize = size - 3;
  std::unique_ptr<char[]> copy(new char[textSize == 0 ? 1 : textSize]);
  if (textSize != 0) std::memcpy(copy.get(), data + 3, textSize);
  const std::string_view text(copy.get(), textSize);

  const Texts expected = (macMode ? mac : ipv4).findAll(text);
  const Texts whole = textsOf(netsift::findAddresses(text, netsift::modeFor(macMode)));
  if (whole != expected) mismatch("findAddresses", text, macMode, blockSize, expected, whole);
  const Texts blockwise = scanBlockwise(text, netsift::modeFor(macMode), blockSize);
  if (blockwise != expected)
    mismatch("BlockScanner", text, macMode, blockSize, expected, blockwise);
  return 0;
}
