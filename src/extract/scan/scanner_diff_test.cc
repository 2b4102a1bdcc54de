// Differential test: the scanner (whole, block by block, and its slow
// reference) against PCRE2 running the two patterns exactly as written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "extract/scan/address_lines_test_util.h"
#include "extract/scan/block_scanner_test_util.h"
#include "extract/scan/scanner.h"
#include "extract/scan/scanner_reference.h"
#include "support/entry_texts.h"
#include "support/pcre2_oracle.h"

namespace netsift {
namespace {

using testing::Pcre2Oracle;
using testing::scanInBlocks;
using testing::Texts;
using testing::textsOf;

// Copies views into the type that holds the expected entries, so both sides compare and print
// alike.
Texts textsOf(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

// Text that is mostly near-misses: digits, dots, hex letters, separators,
// line breaks, high bytes, broken UTF-8, and now and then a real address
// or a mangled one.
class InputMaker {
 public:
  explicit InputMaker(std::uint32_t seed) : rng_(seed) {}

  // Appends whole pieces until `length` is reached, so the result may run past it. The longest
  // piece is an IPv4 one of 22 bytes (four octets of up to four digits, three separators of up to
  // two stops), which the 32 spare bytes hold without a reallocation. Length 0 gives an empty
  // string.
  std::string make(std::size_t length) {
    std::string s;
    s.reserve(length + 32);
    while (s.size() < length) {
      // The bounds below are cumulative: `pick < 40` after `pick < 35` is a 5 percent case.
      const auto pick = rng_() % 100;
      if (pick < 35) {
        s += static_cast<char>('0' + rng_() % 10);
      } else if (pick < 40) {
        // Gives "25" one time in four; a digit drawn next may then land on either side of the 255
        // limit.
        s += "12"[rng_() % 2];
        s += "0123455555"[rng_() % 10];  // around 250-255
      } else if (pick < 55) {
        s += '.';
      } else if (pick < 63) {
        s += "abcdefABCDEF"[rng_() % 12];
      } else if (pick < 70) {
        s += ":-"[rng_() % 2];
      } else if (pick < 72) {
        s += '\n';
      } else if (pick < 75) {
        s += static_cast<char>(0x80 + rng_() % 128);  // stray or broken UTF-8
      } else if (pick < 77) {
        s += "\xef\xbc\x91";  // full-width digit
      } else if (pick < 80) {
        s += static_cast<char>(rng_() % 256);
      } else if (pick < 85) {
        // Cut bytes in both modes, so a flush finds places to stop at.
        s += " gxz/\t"[rng_() % 6];
      } else if (pick < 93) {
        appendIpv4(s);
      } else {
        appendMac(s);
      }
    }
    return s;
  }

 private:
  void appendIpv4(std::string& s) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) s += rng_() % 20 == 0 ? ".." : ".";
      const auto v = rng_() % 4 == 0 ? rng_() % 1000 : rng_() % 256;
      // Turns 255 into "0255": four digits break a middle octet, while a first octet can still
      // match from the 2 on.
      if (rng_() % 8 == 0) s += '0';  // a leading zero
      s += std::to_string(v);
    }
  }

  void appendMac(std::string& s) {
    const std::string_view hex = "0123456789abcdefABCDEF";
    if (rng_() % 2 == 0) {
      for (int i = 0; i < 6; ++i) {
        // A full stop comes up about once in 30 separators (1/10 times 1/3); it is no pair
        // separator, so the six-pair form breaks there.
        if (i > 0) s += ":-."[rng_() % (rng_() % 10 == 0 ? 3 : 2)];
        for (int j = 0; j < 2; ++j) s += hex[rng_() % hex.size()];
      }
    } else {
      for (int i = 0; i < 3; ++i) {
        if (i > 0) s += rng_() % 10 == 0 ? ":" : ".";
        // One group in ten has 3 to 5 digits. A fifth digit still allows a match in an outer group
        // ("aaaaa.bbbb.cccc" from its second byte) but not in the middle one.
        const std::size_t n = rng_() % 10 == 0 ? 3 + rng_() % 3 : 4;
        for (std::size_t j = 0; j < n; ++j) s += hex[rng_() % hex.size()];
      }
    }
  }

  std::mt19937 rng_;
};

// Ascending offsets for scanInBlocks(), in steps of 1 to maxBlock, which must not be 0. No block
// of a non-empty input is empty or longer than maxBlock, the last included; an input of 0 or 1
// bytes gets no cut.
std::vector<std::size_t> randomCuts(std::mt19937& rng, std::size_t size, std::size_t maxBlock) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1 + rng() % maxBlock; at < size; at += 1 + rng() % maxBlock) {
    cuts.push_back(at);
  }
  return cuts;
}

class ScannerDiffTest : public ::testing::TestWithParam<bool> {
 protected:
  bool mac() const { return GetParam(); }
  // Both oracles are built on the first call, whichever mode asks, and kept for later tests.
  const Pcre2Oracle& pcre() const {
    static const Pcre2Oracle ipv4(kIpv4Pattern);
    static const Pcre2Oracle macs(kMacPattern);
    return mac() ? macs : ipv4;
  }
};

TEST_P(ScannerDiffTest, ManySmallInputs) {
  const Pcre2Oracle& oracle = pcre();
  std::mt19937 rng(mac() ? 2 : 1);
  std::size_t matches = 0;
  for (std::uint32_t seed = 0; seed < 4000; ++seed) {
    InputMaker maker(seed);
    const std::string input = maker.make(rng() % 400);
    const Texts expected = oracle.findAll(input);
    matches += expected.size();
    // The seed does not fix the length, which comes from `rng`, so repeating a failure takes the
    // input itself.
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " " << ::testing::PrintToString(input));
    ASSERT_EQ(textsOf(findAddresses(input, modeFor(mac()))), expected);
    ASSERT_EQ(textsOf(referenceFindAddresses(input, mac())), expected);
    bool tailTooLong = false;
    // Blocks of up to 40 bytes fall on both sides of kMaxAddressLength, so consume() both gathers
    // short blocks in its carry and joins the carry to longer ones.
    ASSERT_EQ(textsOf(scanInBlocks(input, modeFor(mac()), randomCuts(rng, input.size(), 40),
                                   &tailTooLong)),
              expected);
    ASSERT_FALSE(tailTooLong);
    // As when the input pauses after every block.
    ASSERT_EQ(textsOf(scanInBlocks(input, modeFor(mac()), randomCuts(rng, input.size(), 40),
                                   nullptr, EntryList::Form::kIndexed, true)),
              expected);
  }
  EXPECT_GT(matches, 4000u);  // the inputs do reach the interesting paths
}

TEST_P(ScannerDiffTest, OneLargeInput) {
  const Pcre2Oracle& oracle = pcre();
  InputMaker maker(mac() ? 99 : 98);
  const std::string input = maker.make(std::size_t{32} << 20);
  const Texts expected = oracle.findAll(input);
  ASSERT_GT(expected.size(), 10000u);
  EXPECT_EQ(textsOf(findAddresses(input, modeFor(mac()))), expected);
  EXPECT_EQ(textsOf(referenceFindAddresses(input, mac())), expected);
  std::mt19937 rng(5);
  // The limit of 100 makes carried tails frequent; with the larger ones nearly all scanning runs
  // inside a block.
  for (std::size_t maxBlock : {std::size_t{100}, std::size_t{70000}, std::size_t{1} << 20}) {
    EXPECT_EQ(textsOf(scanInBlocks(input, modeFor(mac()), randomCuts(rng, input.size(), maxBlock))),
              expected)
        << "blocks up to " << maxBlock;
  }
}

// Addresses one a line, which the scanner takes a run of lines at a time,
// with lines now and then that end a run: as rare as one in a few thousand,
// or so frequent that runs are short.
TEST_P(ScannerDiffTest, AddressLines) {
  const Pcre2Oracle& oracle = pcre();
  std::mt19937 rng(mac() ? 21 : 22);
  for (const unsigned oneIn : {0u, 3u, 20u, 300u, 5000u}) {
    for (const std::size_t length : {std::size_t{50}, std::size_t{700}, std::size_t{1} << 20}) {
      const std::string input = testing::addressLines(rng, length, mac(), oneIn);
      const Texts expected = oracle.findAll(input);
      SCOPED_TRACE(::testing::Message() << "one in " << oneIn << ", " << length << " bytes");
      ASSERT_EQ(textsOf(findAddresses(input, modeFor(mac()))), expected);
      for (const EntryList::Form form : {EntryList::Form::kIndexed, EntryList::Form::kTextsOnly}) {
        for (const std::size_t maxBlock : {std::size_t{40}, std::size_t{300}, std::size_t{70000}}) {
          ASSERT_EQ(textsOf(scanInBlocks(input, modeFor(mac()),
                                         randomCuts(rng, input.size(), maxBlock), nullptr, form)),
                    expected)
              << "blocks up to " << maxBlock;
        }
      }
    }
  }
}

// The parameter is what mac() returns; the lambda names the runs by mode instead of by index.
INSTANTIATE_TEST_SUITE_P(Modes, ScannerDiffTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Mac") : std::string("Ipv4");
                         });

}  // namespace
}  // namespace netsift
