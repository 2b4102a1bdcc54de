#include "cli/scan_input.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "extract/scanner.h"
#include "run_binary.h"

namespace netsift {
namespace {

std::vector<std::string> entries(const EntryList& list) {
  return {list.begin(), list.end()};
}

// Scanning a file block by block gives the entries of the whole text at once,
// for every block size, including blocks shorter than an address.
TEST(ScanInput, BlockSizeDoesNotChangeTheEntries) {
  testing::TempDir dir;
  const std::string text =
      "x 10.0.0.256 1.2.3.4.5.6.7.8 999.1.1.1 aa:bb:cc:dd:ee:ff 192.168.001.010\n"
      "00-11-22-33-44-55:66 0011.2233.4455.6677 1.2.3 255.255.255.2555 1..2.3.4\n"
      "12.34.56.78.90.12.34.56.78 deadbeef.cafe.babe AAA:BB:CC:DD:EE:FF";
  const std::string path = dir.write("in.txt", text);
  for (bool mac : {false, true}) {
    const std::vector<std::string> whole = entries(findAddresses(text, mac));
    ASSERT_FALSE(whole.empty());
    for (std::size_t block : {1, 2, 3, 5, 16, 17, 18, 33, 34, 35, 64, 4096}) {
      Options options;
      options.fileName = path;
      EntryList matches;
      ASSERT_TRUE(scanInput(options, mac, matches, ReadTuning{.blockSize = block}));
      EXPECT_EQ(entries(matches), whole) << "mac=" << mac << " block=" << block;
    }
  }
}

// Listed files are each followed by a line break, so no address runs from
// one file into the next; an unreadable one adds nothing.
TEST(ScanInput, ListedFilesAreSeparated) {
  testing::TempDir dir;
  Options options;
  options.fileNames = {dir.write("a", "x 1.2.3."), dir.path() + "/missing", dir.write("b", "4 5.6.7.8")};
  EntryList matches;
  ASSERT_TRUE(scanInput(options, false, matches, ReadTuning{.blockSize = 2}));
  EXPECT_EQ(entries(matches), std::vector<std::string>{"5.6.7.8"});
}

}  // namespace
}  // namespace netsift
