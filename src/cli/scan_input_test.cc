#include "cli/scan_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/scanner.h"
#include "extract/sort_unique.h"
#include "support/entry_texts.h"
#include "support/temp_dir.h"

namespace netsift {
namespace {

using testing::textsOf;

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
    const std::vector<std::string> whole = textsOf(findAddresses(text, modeFor(mac)));
    ASSERT_FALSE(whole.empty());
    for (std::size_t block : {1, 2, 3, 5, 16, 17, 18, 33, 34, 35, 64, 4096}) {
      Options options;
      options.fileName = path;
      EntryList matches;
      ASSERT_TRUE(scanInput(options, mac, matches, ReadTuning{.blockSize = block}));
      EXPECT_EQ(textsOf(matches), whole) << "mac=" << mac << " block=" << block;
    }
  }
}

// Listed files are each followed by a line break, so no address runs from
// one file into the next; an unreadable one adds nothing.
TEST(ScanInput, ListedFilesAreSeparated) {
  testing::TempDir dir;
  Options options;
  options.listedFiles = {dir.write("a", "x 1.2.3."), dir.path() + "/missing",
                         dir.write("b", "4 5.6.7.8")};
  EntryList matches;
  ASSERT_TRUE(scanInput(options, false, matches, ReadTuning{.blockSize = 2}));
  EXPECT_EQ(textsOf(matches), std::vector<std::string>{"5.6.7.8"});
}

// Bytes that make dense runs of address pieces, with a cut byte now and
// then: anchors everywhere, matches that run close to any section edge, and
// stretches long enough that a cut window finds nothing.
std::string addressSoup(std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view kPieces[] = {"1",
                                                 "25",
                                                 "255",
                                                 "256",
                                                 "09",
                                                 ".",
                                                 ".",
                                                 ".",
                                                 "a",
                                                 "F",
                                                 "e0",
                                                 ":",
                                                 "-",
                                                 "1.2.3.4",
                                                 "aa:bb:cc:dd:ee:ff",
                                                 "0a1b.2c3d.4e5f",
                                                 "10.0.0.1",
                                                 " ",
                                                 "\n",
                                                 "x",
                                                 "\xff",
                                                 "/"};
  std::string text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text.append(kPieces[(seed >> 16) % std::size(kPieces)]);
  }
  return text;
}

Options fileOption(const std::string& path) {
  Options options;
  options.fileName = path;
  return options;
}

// Files read in sections on several threads give exactly the entries of one
// scan of the whole text, in both modes, for any section size (also smaller
// than an address), cut window, thread count and block size.
TEST(ScanInput, SectionsGiveTheEntriesOfOneScan) {
  testing::TempDir dir;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const std::string text = addressSoup(4000, seed);
    const std::string path = dir.write("soup", text);
    for (bool mac : {false, true}) {
      const std::vector<std::string> whole = textsOf(findAddresses(text, modeFor(mac)));
      ASSERT_GT(whole.size(), 50u);
      std::size_t run = 0;
      for (std::size_t sectionSize : {1, 2, 7, 16, 17, 18, 50, 333, 5000}) {
        for (std::size_t cutWindow : {1, 4, 64}) {
          for (std::size_t threads : {1, 3, 8}) {
            static constexpr std::size_t kBlocks[] = {1, 5, 17, 64, 4096};
            ReadTuning tuning;
            tuning.sectionMinSize = 0;
            tuning.sectionSize = sectionSize;
            tuning.cutWindow = cutWindow;
            tuning.threads = threads;
            tuning.blockSize = kBlocks[run++ % std::size(kBlocks)];
            EntryList matches;
            ASSERT_TRUE(scanInput(fileOption(path), mac, matches, tuning));
            ASSERT_EQ(textsOf(matches), whole)
                << "seed " << seed << ", mac " << mac << ", section " << sectionSize << ", window "
                << cutWindow << ", threads " << threads << ", block " << tuning.blockSize;
          }
        }
      }
    }
  }
}

// The sizes a run uses: a file above the size for sections is read in
// sections on the default threads, with the same entries as one scan.
TEST(ScanInput, ALargeFileWithTheDefaultTuning) {
  testing::TempDir dir;
  const std::string text = addressSoup(ReadTuning{}.sectionMinSize + 12345, 9);
  const std::string path = dir.write("large", text);
  for (bool mac : {false, true}) {
    for (bool uniq : {false, true}) {
      Options options = fileOption(path);
      options.uniqFlag = uniq;
      EntryList matches;
      ASSERT_TRUE(scanInput(options, mac, matches));
      EntryList whole = findAddresses(text, modeFor(mac));
      ASSERT_GT(whole.size(), 100000u);
      if (uniq) {
        EXPECT_EQ(textsOf(unique(std::move(matches))), textsOf(unique(std::move(whole)))) << mac;
      } else {
        EXPECT_TRUE(textsOf(matches) == textsOf(whole)) << mac;
      }
    }
  }
}

// Listed files in sections: each file's sections join after the line break
// that ends the file before, and after the entries in that file's last
// bytes, also where that file was too small for sections.
TEST(ScanInput, ListedFilesInSections) {
  testing::TempDir dir;
  const std::string big = addressSoup(3000, 4) + "aa:bb:cc:dd:ee:ff 9.8.7.6 1.2.";
  // Read in order, with their entries still in the carried tail at the end.
  const std::string small1 = "x 1.2.3.4 10.9.8.7";
  const std::string small2 = "y aabb.ccdd.eeff";
  const std::string next = "3.4 " + addressSoup(3000, 5);
  Options options;
  options.listedFiles = {dir.write("big", big),   dir.write("next", next),
                         dir.path() + "/missing", dir.write("small1", small1),
                         dir.path() + "/next",    dir.write("small2", small2),
                         dir.path() + "/next"};
  ReadTuning tuning;
  tuning.sectionMinSize = 0;
  tuning.sectionSize = 100;
  tuning.cutWindow = 8;
  tuning.threads = 4;
  tuning.blockSize = 32;
  for (bool mac : {false, true}) {
    EntryList matches;
    ASSERT_TRUE(scanInput(options, mac, matches, tuning));
    std::string all;
    for (const std::string* file : {&big, &next, &small1, &next, &small2, &next})
      all.append(*file).append("\n");
    EXPECT_EQ(textsOf(matches), textsOf(findAddresses(all, modeFor(mac)))) << mac;
  }
}

// With -u, repeats are dropped while scanning: read in order, each text is
// kept once, at its first occurrence; read in sections, some repeats may
// stay, but unique() of the result is unique() of every entry.
TEST(ScanInput, WithUniqueRepeatsGoWhileScanning) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "a 10.0.0." + std::to_string(i % 37) +
            " b 00:11:22:33:44:" + std::to_string(10 + i % 23) + "\n" +
            addressSoup(20, static_cast<std::uint32_t>(i % 5));
  }
  const std::string path = dir.write("repeats", text);
  for (bool mac : {false, true}) {
    const std::vector<std::string> want = textsOf(unique(findAddresses(text, modeFor(mac))));
    ASSERT_GT(want.size(), 20u);
    for (std::size_t sectionSize : {0, 1, 100, 1000}) {
      ReadTuning tuning;
      tuning.sectionMinSize = sectionSize == 0 ? SIZE_MAX : 0;
      tuning.sectionSize = sectionSize;
      tuning.threads = 3;
      tuning.blockSize = 50;
      Options options = fileOption(path);
      options.uniqFlag = true;
      EntryList matches;
      ASSERT_TRUE(scanInput(options, mac, matches, tuning));
      if (sectionSize == 0) {
        EXPECT_EQ(textsOf(matches), want) << mac;
      }
      EXPECT_EQ(textsOf(unique(std::move(matches))), want) << mac << " " << sectionSize;
    }
  }
}

}  // namespace
}  // namespace netsift
