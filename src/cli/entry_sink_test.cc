#include "cli/entry_sink.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/os/hash_seed.h"
#include "extract/sets/key_hash.h"
#include "support/entry_texts.h"

namespace netsift {
namespace {

using testing::Texts;

std::string addressLine(std::uint32_t first, std::uint32_t n) {
  return std::to_string(first) + '.' + std::to_string(n >> 16 & 255) + '.' +
         std::to_string(n >> 8 & 255) + '.' + std::to_string(n & 255) + '\n';
}

// Takes `lines` in blocks of about 64 KiB, each cut after a line break.
void takeInBlocks(EntrySink& sink, std::string_view lines) {
  while (!lines.empty()) {
    std::size_t cut = lines.find('\n', std::min<std::size_t>(lines.size() - 1, 64 << 10)) + 1;
    if (cut == 0) cut = lines.size();
    sink.take(lines.substr(0, cut));
    lines.remove_prefix(cut);
  }
}

// Lines taken in order past the first MiB wait to be kept with the next
// ones; the pieces that come after them, held (a few thousand addresses
// each) until they make a round, and then a piece kept at its turn, still
// come after them, and so do the lines taken after those pieces and the
// piece after those. finish() lets the last of them go.
TEST(FirstSeenSink, LinesTakenInOrderStayBeforeThePiecesAfterThem) {
  ListSink list(EntryList::Form::kTextsOnly);
  FirstSeenSink sink(Mode::kIpv4, KeyHash(drawHashSeed()), list);
  Texts expected;
  std::string before;
  for (std::uint32_t i = 0; i < 120000; ++i) before += addressLine(10, i);
  // A repeat among them, which must not come out again.
  before += addressLine(10, 7);
  takeInBlocks(sink, before);
  const std::unique_ptr<PieceStage> stage = sink.pieceStage(Mode::kIpv4);
  auto passPiece = [&](std::uint32_t first, std::uint32_t from, std::uint32_t count) {
    std::string piece;
    for (std::uint32_t i = from; i < from + count; ++i) piece += addressLine(first, i);
    stage->consume(piece);
    stage->endPiece();
    stage->passOn();
  };
  // Enough held pieces to fill a round of their own.
  const std::uint32_t heldPieces = FirstSeenSink::kRoundKeys / 3000 + 2;
  for (std::uint32_t p = 0; p < heldPieces; ++p) passPiece(11, p * 3000, 3000);
  // A piece of few addresses, one of them new, is kept at its turn.
  passPiece(12, 0, 1);
  std::string after;
  for (std::uint32_t i = 0; i < 1000; ++i) after += addressLine(13, i);
  takeInBlocks(sink, after);
  passPiece(14, 0, 1);
  takeInBlocks(sink, addressLine(15, 0));
  sink.finish();
  for (std::uint32_t i = 0; i < 120000; ++i) expected.push_back(addressLine(10, i));
  for (std::uint32_t i = 0; i < heldPieces * 3000; ++i) expected.push_back(addressLine(11, i));
  expected.push_back(addressLine(12, 0));
  for (std::uint32_t i = 0; i < 1000; ++i) expected.push_back(addressLine(13, i));
  expected.push_back(addressLine(14, 0));
  expected.push_back(addressLine(15, 0));
  for (std::string& text : expected) text.pop_back();
  const Texts got = testing::textsOf(list.release());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;
}

}  // namespace
}  // namespace netsift
