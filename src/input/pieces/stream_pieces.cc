// readStream() (stream_pieces.h) and what the calling thread does with
// each block it is handed: consumed as it comes while this thread keeps up,
// put into the piece in hand, or consumed in order up to a cut or for good;
// and at a pause, the bytes in hand passed on. What the ring does with a
// piece is stream_pieces_source.cc's.
#include "input/pieces/stream_pieces.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "input/pieces/piece_tuning.h"
#include "input/pieces/stream_pieces_internal.h"
#include "input/read_ahead.h"
#include "input/read_buffer.h"

namespace netsift {
namespace stream_pieces_internal {
namespace {

// The size of a block that a read on the calling thread filled whole: the
// stream had at least that many bytes waiting.
std::size_t fullBlock(const ReadTuning& tuning) {
  if (tuning.readAheadBlocks < 2 || tuning.readAheadBlockSize == 0) return tuning.blockSize;
  return tuning.readAheadBlockSize;
}

// How much faster than the stream comes through pieces its pieces must
// have been scanned and joined, one at a time, for this thread to consume
// its blocks alone as they come again: a margin for a cost that varies
// along the stream, and for the joins' share of this thread.
constexpr double kInPlaceMargin = 1.25;

}  // namespace

StreamPieces::StreamPieces(BlockConsumer& top, const ReadTuning& tuning, bool atCut)
    : top_(top),
      isCut_(top.cutRule()),
      pieceSize_(static_cast<std::size_t>(nominalPieceSize(tuning))),
      window_(std::clamp<std::size_t>(tuning.cutWindow, 1, pieceSize_)),
      blockSize_(std::max<std::size_t>(tuning.blockSize, 1)),
      helpers_(pieceThreads(tuning) - 1),
      fullBlock_(fullBlock(tuning)),
      piecesFromBacklog_(tuning.piecesFromBacklog),
      scanTimes_(piecePool(tuning)),
      endsInCut_(atCut),
      ring_(*this, scanTimes_.size(), top.piecesMayBeReadAgain(), 0, 0) {}

std::ptrdiff_t StreamPieces::lastCut(std::size_t from, std::size_t to) const {
  for (std::size_t i = to; i > from; --i)
    if (isCut_(hand_[i - 1])) return static_cast<std::ptrdiff_t>(i - 1);
  return -1;
}

void StreamPieces::consume(std::string_view bytes) {
  if (bytes.empty()) return;
  behind_ = behind(bytes.size());
  if (mode_ == Mode::kInPlace && behind_ && busyAlone()) {
    mode_ = endsInCut_ ? Mode::kPieces : Mode::kUntilCut;
    piecesSince_ = Clock::now();
    piecesBytes_ = joinedBytes_ = 0;
    joinedTime_ = {};
  }
  while (!bytes.empty()) {
    if (mode_ == Mode::kInPlace) {
      // The reader keeps up with the stream, and this thread with the
      // reader: a copy into pieces and their threads would only cost.
      const Clock::time_point start = Clock::now();
      if (!consumeHere(bytes)) continue;
      inPlaceTime_ += Clock::now() - start;
      endsInCut_ = isCut_(bytes.back());
      return;
    }
    if (mode_ != Mode::kPieces) {
      std::size_t direct = bytes.size();
      const auto cut =
          mode_ == Mode::kUntilCut ? std::find_if(bytes.begin(), bytes.end(), isCut_) : bytes.end();
      if (cut != bytes.end()) direct = static_cast<std::size_t>(cut - bytes.begin()) + 1;
      if (!consumeHere(bytes.substr(0, direct))) continue;
      if (cut != bytes.end()) mode_ = Mode::kPieces;
      bytes.remove_prefix(direct);
      continue;
    }
    if (hand_ == nullptr) {
      try {
        hand_ = makeReadBuffer(pieceSize_);
      } catch (const std::bad_alloc&) {
        fallBack();
        continue;
      }
    }
    const std::size_t n = std::min(bytes.size(), pieceSize_ - handSize_);
    std::memcpy(hand_.get() + handSize_, bytes.data(), n);
    handSize_ += n;
    piecesBytes_ += n;
    bytes.remove_prefix(n);
    if (handSize_ == pieceSize_) cutFull();
  }
}

bool StreamPieces::keepsUpAlone() const {
  if (joinedBytes_ == 0 || piecesBytes_ == 0) return false;
  const double alone =
      static_cast<double>(joinedBytes_) / std::chrono::duration<double>(joinedTime_).count();
  const double stream = static_cast<double>(piecesBytes_) /
                        std::chrono::duration<double>(Clock::now() - piecesSince_).count();
  return alone > kInPlaceMargin * stream;
}

void StreamPieces::cutFull() {
  // Every piece scanned and joined, the reader not far ahead, and the
  // pieces' work done one after another faster than the stream comes: this
  // thread consumes the bytes as they come again.
  joinPieces(0);
  if (mode_ != Mode::kPieces) return;  // fell back: the hand is consumed
  if (ring_.joined() == ring_.published() && !behind_ && keepsUpAlone()) {
    const bool endsInCut = isCut_(hand_[pieceSize_ - 1]);
    passHand();
    if (mode_ == Mode::kPieces) {
      mode_ = Mode::kInPlace;
      inPlaceSince_ = Clock::now();
      inPlaceTime_ = {};
      endsInCut_ = endsInCut;
    }
    return;
  }
  const std::ptrdiff_t cut = lastCut(pieceSize_ - window_, pieceSize_);
  if (cut < 0) {
    // No piece can end here: this one is scanned in order, and so are the
    // bytes up to the next cut.
    passHand();
    if (mode_ == Mode::kPieces) mode_ = Mode::kUntilCut;
    return;
  }
  ring_.startHelpers(helpers_);
  submit(static_cast<std::size_t>(cut));
}

void StreamPieces::passHand() {
  joinAll();
  // Where the pieces go instead, the hand goes with them, in order.
  if (handSize_ > 0 && consumeHere({hand_.get(), handSize_})) handSize_ = 0;
}

bool StreamPieces::consumeHere(std::string_view bytes) {
  try {
    top_.consume(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    if (!mayLetPiecesGo()) throw;
    fallBack();
    return false;
  }
}

void StreamPieces::idle() {
  if (mode_ == Mode::kPieces && handSize_ > 0 && ring_.started()) {
    // The helpers scan what is decided while this thread waits for them.
    const std::ptrdiff_t cut = lastCut(0, handSize_);
    if (cut >= 0) submit(static_cast<std::size_t>(cut));
  }
  bool endsInCut = endsInCut_;
  if (mode_ == Mode::kPieces) endsInCut = handSize_ == 0 || isCut_(hand_[handSize_ - 1]);
  if (mode_ == Mode::kUntilCut) endsInCut = false;
  const bool wasPieces = mode_ == Mode::kPieces || mode_ == Mode::kUntilCut;
  passHand();
  // What comes after the pause goes into pieces again (after the next cut
  // byte, where the input so far does not end in one), unless this thread
  // would keep up alone.
  if (wasPieces && mode_ != Mode::kInOrder) {
    if (keepsUpAlone()) {
      mode_ = Mode::kInPlace;
      inPlaceSince_ = Clock::now();
      inPlaceTime_ = {};
      endsInCut_ = endsInCut;
    } else {
      mode_ = endsInCut ? Mode::kPieces : Mode::kUntilCut;
    }
  }
  try {
    top_.idle();
  } catch (const std::bad_alloc&) {
    if (!mayLetPiecesGo()) throw;
    fallBack();
    top_.idle();
  }
}

void StreamPieces::finish() { passHand(); }

}  // namespace stream_pieces_internal

int readStream(int fd, const ReadTuning& tuning, BlockConsumer& consumer, bool atCut) {
  if (consumer.cutRule() == nullptr || pieceThreads(tuning) < 2)
    return readAhead(fd, tuning, consumer);
  stream_pieces_internal::StreamPieces pieces(consumer, tuning, atCut);
  const int err = readAhead(fd, tuning, pieces, pieces.backlog());
  pieces.finish();
  return err;
}

}  // namespace netsift
