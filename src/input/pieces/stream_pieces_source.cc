// The stream as the ring's source (stream_pieces.h, piece_ring.h): a full
// piece handed to the ring, scanned there or on the calling thread while it
// waits for room, joined in input order with its time counted; and, when
// memory runs out, every piece let go and its bytes consumed in order.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "input/pieces/stream_pieces_internal.h"
#include "input/read_buffer.h"

namespace netsift::stream_pieces_internal {

void StreamPieces::submit(std::size_t cut) {
  // Room in the ring for one more piece.
  const std::size_t k = ring_.published();
  if (k + 1 > ring_.slots()) joinPieces(k + 1 - ring_.slots());
  if (mode_ != Mode::kPieces) return;  // fell back: the hand is consumed
  PieceSlot& piece = ring_.slot(k);
  ReadBuffer next;
  try {
    if (piece.consumer == nullptr) piece.consumer = top_.piece();
    next = piece.bytes != nullptr ? std::move(piece.bytes) : makeReadBuffer(pieceSize_);
  } catch (const std::bad_alloc&) {
    piece.consumer.reset();
  }
  if (piece.consumer == nullptr || next == nullptr) {
    fallBack();
    return;
  }
  const std::size_t size = cut + 1;
  std::memcpy(next.get(), hand_.get() + size, handSize_ - size);
  piece.bytes = std::exchange(hand_, std::move(next));
  piece.size = size;
  handSize_ -= size;
  ring_.publish();
  joinPieces(0);
}

bool StreamPieces::fillPiece(std::size_t k, PieceSlot& slot, char* /*scratch*/) {
  const Clock::time_point start = Clock::now();
  for (std::size_t at = 0; at < slot.size; at += blockSize_)
    slot.consumer->consume({slot.bytes.get() + at, std::min(blockSize_, slot.size - at)});
  slot.consumer->endPiece();
  scanTimes_[k % scanTimes_.size()] = Clock::now() - start;
  return false;
}

PieceSource::Joined StreamPieces::joinPiece(std::size_t k, PieceSlot& slot, char* /*scratch*/) {
  const Clock::time_point start = Clock::now();
  top_.join(*slot.consumer);
  joinedTime_ += scanTimes_[k % scanTimes_.size()] + (Clock::now() - start);
  joinedBytes_ += slot.size;
  return Joined::kNext;
}

void StreamPieces::joinPieces(std::size_t until) {
  if (mode_ == Mode::kInOrder) return;  // the ring has let go
  if (ring_.joinUntil(until, nullptr) == PieceRing::Outcome::kFellBack) consumeInOrder();
}

void StreamPieces::fallBack() {
  ring_.letGo();
  consumeInOrder();
}

void StreamPieces::consumeInOrder() {
  mode_ = Mode::kInOrder;
  // No helper runs now: every piece not joined is done or untouched.
  for (std::size_t k = ring_.joined(); k < ring_.published(); ++k) {
    PieceSlot& piece = ring_.slot(k);
    top_.consume({piece.bytes.get(), piece.size});
    piece.bytes.reset();
  }
  const std::size_t size = std::exchange(handSize_, 0);
  if (size > 0) top_.consume({hand_.get(), size});
  hand_.reset();
}

}  // namespace netsift::stream_pieces_internal
