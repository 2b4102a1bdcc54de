// Fuzzes the address scanner against the tests' PCRE2 oracle, which runs the
// two patterns exactly as written (support/pcre2_oracle.h).
//
// Input: byte 0 picks the mode (bit 0: MAC), bytes 1-2 the block size for the
// block-wise scan (1 to 512), the rest is the text. Both findAddresses() on
// the whole text and a BlockScanner fed block by block must give exactly
// PCRE2's matches; flushed after every block, it must leave carried only
// bytes whose first match still depends on what follows. Every buffer handed
// to the scanner is a heap block of exactly its size, so a read past either
// end is caught by AddressSanitizer.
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

#include "base/entry_list.h"
#include "escaped.h"
#include "extract/scan/block_scanner.h"
#include "extract/scan/block_scanner_test_util.h"
#include "extract/scan/scanner.h"
#include "support/entry_texts.h"
#include "support/pcre2_oracle.h"

namespace {

using netsift::testing::Texts;
using netsift::testing::textsOf;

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

// Feeds `text` to a BlockScanner keeping a list of `form` `blockSize` bytes
// at a time, the way a reader does, each block in a buffer of exactly its
// size; with `flushEach`, flushing what is decided after every block.
Texts scanBlockwise(std::string_view text, netsift::Mode mode, std::size_t blockSize,
                    netsift::EntryList::Form form, bool flushEach) {
  netsift::BlockScanner scanner(mode, form);
  for (std::size_t from = 0; from < text.size(); from += blockSize) {
    const std::size_t take = std::min(blockSize, text.size() - from);
    std::unique_ptr<char[]> block(new char[take]);
    std::memcpy(block.get(), text.data() + from, take);
    scanner.consume({block.get(), take});
    // As when the input pauses after this block: what is left carried must
    // be bytes whose first match the next bytes can still change.
    if (flushEach) {
      scanner.flushDecided();
      const std::string carried = netsift::testing::carriedBy(scanner);
      if (!carried.empty() && !netsift::testing::startDependsOnWhatFollows(carried, mode)) {
        std::fprintf(stderr, "scanner differs: a flush after %zu bytes left \"%s\" carried\n",
                     from + take, escaped(carried).c_str());
        std::abort();
      }
    }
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
  static const netsift::testing::Pcre2Oracle ipv4(netsift::kIpv4Pattern);
  static const netsift::testing::Pcre2Oracle mac(netsift::kMacPattern);

  const bool macMode = (data[0] & 1) != 0;
  // Plain runs keep texts only; the other runs keep a handle for each entry.
  const auto form = (data[0] & 2) != 0 ? netsift::EntryList::Form::kTextsOnly
                                       : netsift::EntryList::Form::kIndexed;
  const std::size_t blockSize = 1 + ((data[1] | (static_cast<std::size_t>(data[2]) << 8)) % 512);
  // A copy of exactly the text's size, so over-reads past its end are seen.
  const std::size_t textSize = size - 3;
  std::unique_ptr<char[]> copy(new char[textSize == 0 ? 1 : textSize]);
  if (textSize != 0) std::memcpy(copy.get(), data + 3, textSize);
  const std::string_view text(copy.get(), textSize);

  const Texts expected = (macMode ? mac : ipv4).findAll(text);
  const Texts whole = textsOf(netsift::findAddresses(text, netsift::modeFor(macMode)));
  if (whole != expected) mismatch("findAddresses", text, macMode, blockSize, expected, whole);
  const bool flushEach = (data[0] & 4) != 0;
  const Texts blockwise =
      scanBlockwise(text, netsift::modeFor(macMode), blockSize, form, flushEach);
  if (blockwise != expected)
    mismatch("BlockScanner", text, macMode, blockSize, expected, blockwise);
  return 0;
}
