#include "cli/scan_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/scan_input_test_util.h"
#include "extract/scan/scanner.h"
#include "support/temp_dir.h"

namespace netsift {
namespace {

using testing::expected;
using testing::Gather;
using testing::gathered;
using testing::gatheredFrom;
using testing::kEveryGathering;
using testing::kEverySource;
using testing::nameOf;
using testing::Source;
using testing::Texts;

// Scanning a file block by block gives the entries of the whole text at once,
// for every block size, including blocks shorter than an address.
TEST(ScanInput, BlockSizeDoesNotChangeTheEntries) {
  testing::TempDir dir;
  const std::string text =
      "x 10.0.0.256 1.2.3.4.5.6.7.8 999.1.1.1 aa:bb:cc:dd:ee:ff 192.168.001.010\n"
      "00-11-22-33-44-55:66 0011.2233.4455.6677 1.2.3 255.255.255.2555 1..2.3.4\n"
      "12.34.56.78.90.12.34.56.78 deadbeef.cafe.babe AAA:BB:CC:DD:EE:FF 1.2.3.4";
  const std::string path = dir.write("in.txt", text);
  for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
    for (Gather gather : kEveryGathering) {
      const Texts whole = expected(text, mode, gather);
      ASSERT_FALSE(whole.empty());
      for (std::size_t block : {1, 2, 3, 5, 16, 17, 18, 33, 34, 35, 64, 4096}) {
        EXPECT_EQ(gathered(path, {}, mode, gather, ReadTuning{.blockSize = block}), whole)
            << "block=" << block;
      }
    }
  }
}

// Listed files are each followed by a line break, so no address runs from
// one file into the next; an unreadable one adds nothing.
TEST(ScanInput, ListedFilesAreSeparated) {
  testing::TempDir dir;
  const std::vector<std::string> listed = {dir.write("a", "x 1.2.3."), dir.path() + "/missing",
                                           dir.write("b", "4 5.6.7.8")};
  EXPECT_EQ(gathered("", listed, Mode::kIpv4, Gather::kEvery, ReadTuning{.blockSize = 2}),
            Texts{"5.6.7.8"});
}

// Bytes that make dense runs of address pieces, with a cut byte now and
// then: anchors everywhere, matches that run close to any piece's edge, and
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

// Bytes with no cut byte in either mode (digits and dots, hex digits and
// dots), addresses of both back to back.
std::string cutlessStretch(std::size_t size) {
  std::string text;
  while (text.size() < size) text.append("1.2.3.45.0a1b.2c3d.4e5f.");
  text.resize(size);
  return text;
}

// Files and pipes read in pieces on several threads give exactly the
// entries of one scan of the whole text, in both modes and every way of
// gathering, for any piece size (also smaller than an address), cut
// window, span of a file's piece on a helper, thread count and block size;
// also where a long stretch without a cut byte, read in order, begins the
// input, lies in its middle or ends it. A pipe's writer writes in random
// sizes and pauses now and then, so its pieces are cut at random places
// and the bytes in hand are passed on at each pause; its blocks go into
// pieces from the start, or only once the reader is 1 or 4 blocks ahead,
// so that it also goes from pieces to blocks consumed as they come and
// back. Each tuning meets every mode, gathering and source with one of
// the texts, in turn, and each text meets every thread count, piece size
// and window.
TEST(ScanInput, PiecesGiveTheEntriesOfOneScan) {
  testing::TempDir dir;
  const std::string texts[] = {
      addressSoup(4000, 1),
      addressSoup(4000, 2),
      cutlessStretch(1500) + addressSoup(2500, 3),
      addressSoup(1500, 4) + cutlessStretch(1000) + addressSoup(1500, 5),
      addressSoup(2500, 6) + cutlessStretch(1500),
  };
  for (std::uint32_t seed = 0; seed < std::size(texts); ++seed) {
    const std::string& text = texts[seed];
    const std::string path = dir.write("soup", text);
    for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
      for (Gather gather : kEveryGathering) {
        const Texts whole = expected(text, mode, gather);
        ASSERT_GT(whole.size(), gather == Gather::kFirstSeen ? 1u : 20u);
        std::size_t run = 0;
        for (Source source : kEverySource) {
          std::size_t tuningNumber = static_cast<std::size_t>(mode) * 3 +
                                     static_cast<std::size_t>(gather) * 7 +
                                     static_cast<std::size_t>(source) * 11;
          for (std::size_t pieceSize : {1, 2, 7, 17, 18, 50, 333, 5000}) {
            for (std::size_t cutWindow : {1, 64}) {
              for (std::size_t threads : {1, 2, 3, 7}) {
                if (tuningNumber++ % std::size(texts) != seed) continue;
                static constexpr std::size_t kBlocks[] = {1, 5, 17, 64, 4096};
                static constexpr std::size_t kBacklogs[] = {0, 1, 4};
                ReadTuning tuning;
                tuning.piecesMinSize = 0;
                tuning.pieceSize = pieceSize;
                tuning.cutWindow = cutWindow;
                tuning.threads = threads;
                tuning.piecesPerThread = 1 + run % 3;
                tuning.longPieceSpan = 1 + run % 4;
                tuning.blockSize = kBlocks[run % std::size(kBlocks)];
                // A pipe is read ahead in blocks of its own, or on the
                // calling thread.
                tuning.readAheadBlocks = run % 4 == 0 ? 1 : 2 + run % 7;
                tuning.readAheadBlockSize = kBlocks[(run / 2) % std::size(kBlocks)];
                tuning.piecesFromBacklog = kBacklogs[(run / 4) % std::size(kBacklogs)];
                ++run;
                ASSERT_EQ(gatheredFrom(source, text, path, mode, gather, tuning,
                                       static_cast<std::uint32_t>(run)),
                          whole)
                    << nameOf(source) << ", text " << seed << ", piece " << pieceSize << ", window "
                    << cutWindow << ", span " << tuning.longPieceSpan << ", threads " << threads
                    << ", block " << tuning.blockSize << ", backlog " << tuning.piecesFromBacklog;
              }
            }
          }
        }
      }
    }
  }
}

// The sizes a run uses: a file above the size for pieces, or a pipe as
// long, is read in pieces on the default threads, with the same entries as
// one scan.
TEST(ScanInput, ALargeInputWithTheDefaultTuning) {
  testing::TempDir dir;
  const std::string text = addressSoup(ReadTuning{}.piecesMinSize + 12345, 9);
  const std::string path = dir.write("large", text);
  for (Source source : kEverySource) {
    for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
      for (Gather gather : kEveryGathering) {
        const Texts whole = expected(text, mode, gather);
        ASSERT_GT(whole.size(), gather == Gather::kFirstSeen ? 3u : 1000u);
        EXPECT_TRUE(gatheredFrom(source, text, path, mode, gather, {}) == whole) << nameOf(source);
      }
    }
  }
}

// -u over pieces of a few thousand addresses, which are held and kept
// several at a time, between pieces of few addresses (a small pool), which
// are kept at their turn: the first occurrences in input order, from a
// file and from a pipe, whatever the threads.
TEST(ScanInput, HeldPiecesKeepTheirOrder) {
  testing::TempDir dir;
  std::string text;
  auto address = [](std::uint32_t v) {
    return std::to_string(10 + v % 200) + '.' + std::to_string((v >> 8) & 255) + '.' +
           std::to_string((v >> 16) & 255) + '.' + std::to_string(v % 251) + '\n';
  };
  std::uint32_t state = 7;
  for (int section = 0; section < 6; ++section) {
    for (int i = 0; i < 30000; ++i) {
      state = state * 1103515245u + 12345u;
      // Sections of many addresses (new ones and repeats of earlier ones),
      // and sections of a pool of 50.
      const std::uint32_t v = section % 2 == 0 ? state >> 4 : (state >> 8) % 50;
      text += address(section == 4 ? v % 40000 : v);
    }
  }
  const std::string path = dir.write("held", text);
  const Texts whole = expected(text, Mode::kIpv4, Gather::kFirstSeen);
  ASSERT_GT(whole.size(), 50000u);
  std::uint32_t run = 0;
  for (Source source : kEverySource) {
    for (std::size_t threads : {1, 3, 8}) {
      ReadTuning tuning;
      tuning.piecesMinSize = 0;
      tuning.pieceSize = 64 << 10;
      tuning.threads = threads;
      tuning.piecesFromBacklog = 1;
      EXPECT_TRUE(
          gatheredFrom(source, text, path, Mode::kIpv4, Gather::kFirstSeen, tuning, ++run) == whole)
          << nameOf(source) << ", threads " << threads;
    }
  }
}

// Listed files in pieces: each file's pieces join after the line break
// that ends the file before, and after the entries in that file's last
// bytes, also where that file was too small for pieces.
TEST(ScanInput, ListedFilesInPieces) {
  testing::TempDir dir;
  const std::string big = addressSoup(3000, 4) + "aa:bb:cc:dd:ee:ff 9.8.7.6 1.2.";
  // Read in order, with their entries still in the carried tail at the end.
  const std::string small1 = "x 1.2.3.4 10.9.8.7";
  const std::string small2 = "y aabb.ccdd.eeff";
  const std::string next = "3.4 " + addressSoup(3000, 5);
  const std::vector<std::string> listed = {dir.write("big", big),   dir.write("next", next),
                                           dir.path() + "/missing", dir.write("small1", small1),
                                           dir.path() + "/next",    dir.write("small2", small2),
                                           dir.path() + "/next"};
  ReadTuning tuning;
  tuning.piecesMinSize = 0;
  tuning.pieceSize = 100;
  tuning.cutWindow = 8;
  tuning.threads = 4;
  tuning.blockSize = 32;
  std::string all;
  for (const std::string* file : {&big, &next, &small1, &next, &small2, &next})
    all.append(*file).append("\n");
  for (Mode mode : {Mode::kIpv4, Mode::kMac}) {
    for (Gather gather : kEveryGathering)
      EXPECT_EQ(gathered("", listed, mode, gather, tuning), expected(all, mode, gather));
  }
}

}  // namespace
}  // namespace netsift
