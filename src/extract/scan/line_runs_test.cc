#include "extract/scan/line_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>

#include "extract/scan/address_lines_test_util.h"
#include "extract/scan/scanner_reference.h"

namespace netsift {
namespace {

using testing::addressLines;

LineRun lineRun(std::string_view bytes, bool mac) {
  return mac ? macLineRun(bytes) : ipv4LineRun(bytes);
}

// Whether `line` is matched whole and alone.
bool isAddressLine(std::string_view line, bool mac) {
  const auto found = referenceFindAddresses(line, mac);
  return found.size() == 1 && found[0] == line;
}

// The run that line_runs.h promises: 64 bytes at a time while 66 are left,
// their lines up to the last break, if all of those are address lines.
LineRun expectedRun(std::string_view bytes, bool mac) {
  LineRun run;
  while (bytes.size() - run.bytes >= 66) {
    const std::string_view step = bytes.substr(run.bytes, 64);
    const std::size_t last = step.rfind('\n');
    if (last == std::string_view::npos) break;
    std::size_t lines = 0;
    for (std::size_t from = 0; from <= last; ++lines) {
      const std::size_t end = step.find('\n', from);
      if (!isAddressLine(step.substr(from, end - from), mac)) return run;
      from = end + 1;
    }
    run.bytes += last + 1;
    run.lines += lines;
  }
  return run;
}

TEST(LineRunsTest, WhichLinesAreAddressLines) {
  struct Row {
    std::string_view line;
    bool mac;
    bool taken;
  };
  const Row rows[] = {
      {"10.0.0.1", false, true},         {"255.255.255.255", false, true},
      {"199.249.250.205", false, true},  {"001.02.3.004", false, true},
      {"1.2.3.25", false, true},         {"aa:bb:cc:dd:ee:ff", true, true},
      {"AA-bb:CC-dd:EE-ff", true, true}, {"09af.BCDE.ffff", true, true},
  };
  std::mt19937 rng(7);
  for (const Row& row : rows) {
    // The line, then enough address lines to fill the first 64 bytes.
    const std::string input = std::string(row.line) + "\n" + addressLines(rng, 100, row.mac, 0);
    EXPECT_EQ(lineRun(input, row.mac).lines != 0, row.taken) << row.line;
  }
  for (const bool mac : {false, true}) {
    const std::span<const std::string_view> notLines =
        mac ? std::span<const std::string_view>(testing::kNotMacLines)
            : std::span<const std::string_view>(testing::kNotIpv4Lines);
    const std::string before = mac ? "aa:bb:cc:dd:ee:ff\n" : "1.2.3.4\n";
    for (const std::string_view line : notLines) {
      const std::string input = std::string(line) + "\n" + addressLines(rng, 100, mac, 0);
      EXPECT_EQ(lineRun(input, mac).lines, 0u) << line;
      // Nor after an address line, in the same 64 bytes.
      EXPECT_EQ(lineRun(before + input, mac).lines, 0u) << line;
    }
  }
}

TEST(LineRunsTest, RunsAreThoseOfTheReference) {
  for (const bool mac : {false, true}) {
    std::mt19937 rng(mac ? 11 : 12);
    for (int i = 0; i < 3000; ++i) {
      const std::string input =
          addressLines(rng, rng() % 700, mac, static_cast<unsigned>(1 + rng() % 60));
      const LineRun want = expectedRun(input, mac);
      const LineRun got = lineRun(input, mac);
      ASSERT_EQ(got.bytes, want.bytes) << (mac ? "mac " : "ipv4 ") << input;
      ASSERT_EQ(got.lines, want.lines) << (mac ? "mac " : "ipv4 ") << input;
    }
  }
}

TEST(LineRunsTest, VectorClassesAreTheScalarOnes) {
  std::mt19937 rng(3);
  const std::string_view likely = "0123456789.:-\nabcdefABCDEF25";
  char bytes[66];
  for (int i = 0; i < 20000; ++i) {
    for (char& b : bytes)
      b = rng() % 4 == 0 ? static_cast<char>(rng()) : likely[rng() % likely.size()];
    const Ipv4LineClasses v = classifyIpv4Lines(bytes), s = classifyIpv4LinesScalar(bytes);
    ASSERT_EQ(v.digits, s.digits);
    ASSERT_EQ(v.dots, s.dots);
    ASSERT_EQ(v.breaks, s.breaks);
    ASSERT_EQ(v.aboveOctet, s.aboveOctet);
    const MacLineClasses vm = classifyMacLines(bytes), sm = classifyMacLinesScalar(bytes);
    ASSERT_EQ(vm.hexDigits, sm.hexDigits);
    ASSERT_EQ(vm.pairSeparators, sm.pairSeparators);
    ASSERT_EQ(vm.dots, sm.dots);
    ASSERT_EQ(vm.breaks, sm.breaks);
  }
}

}  // namespace
}  // namespace netsift
