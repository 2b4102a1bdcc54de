#include "input/pieces/piece_ring.h"

#include <algorithm>
#include <new>
#include <utility>

namespace netsift {

bool isOutOfMemory(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

PieceRing::PieceRing(PieceSource& source, std::size_t slots, bool mayReadAgain,
                     std::size_t scratchSize, std::size_t published)
    : source_(source),
      mayReadAgain_(mayReadAgain),
      scratchSize_(scratchSize),
      slots_(std::max<std::size_t>(slots, 1)),
      published_(published) {}

void PieceRing::startHelpers(std::size_t count) {
  if (started_) return;
  started_ = true;
  try {
    helpers_.reserve(count);
  } catch (const std::bad_alloc&) {
    return;  // the joining thread fills every piece
  }
  auto serveThis = [](void* ring) -> void* {
    static_cast<PieceRing*>(ring)->serve();
    return nullptr;
  };
  for (std::size_t i = 0; i < count; ++i) {
    Thread helper;
    // Threads that cannot be started leave their pieces to the others.
    if (startThread(serveThis, this, &helper) != 0) break;
    helpers_.push_back(std::move(helper));
  }
}

void PieceRing::publish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++published_;
  }
  pieceReady_.notify_one();
}

void PieceRing::takeAndFill(std::unique_lock<std::mutex>& lock, char* scratch) {
  const std::size_t k = taken_++;
  lock.unlock();
  PieceSlot& piece = slot(k);
  bool last = false;
  try {
    last = source_.fillPiece(k, piece, scratch);
  } catch (...) {
    piece.exception = std::current_exception();
  }
  lock.lock();
  piece.done = true;
  // Nothing after a piece that ends the input is filled or joined.
  if (last) published_ = std::min(published_, k + 1);
}

void PieceRing::serve() {
  try {
    ReadBuffer scratch;
    if (scratchSize_ > 0) scratch = makeReadBuffer(scratchSize_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      pieceReady_.wait(lock, [this] { return stopping_ || mayTake(); });
      if (stopping_) return;
      takeAndFill(lock, scratch.get());
      pieceDone_.notify_one();
    }
  } catch (...) {
    // Only the buffer or locking can fail here: the pieces are left to the
    // other threads, the joining one among them.
  }
}

PieceRing::Outcome PieceRing::joinUntil(std::size_t until, char* scratch) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    PieceSlot& head = slot(joined_);
    if (joined_ < taken_ && head.done) {
      lock.unlock();
      const PieceSource::Joined joined = joinHead(head, scratch);
      if (joined == PieceSource::Joined::kFellBack) {
        letGo();
        return Outcome::kFellBack;
      }
      if (joined == PieceSource::Joined::kLast) {
        stopHelpers();
        return Outcome::kLast;
      }
      lock.lock();
      head.done = false;
      head.exception = nullptr;
      ++joined_;
      // A slot freed while pieces wait for room lets one more be taken.
      if (mayTake()) pieceReady_.notify_one();
      continue;
    }
    if (joined_ >= until) return Outcome::kJoined;
    if (mayTake()) {
      takeAndFill(lock, scratch);
      continue;
    }
    pieceDone_.wait(lock);
  }
}

PieceSource::Joined PieceRing::joinHead(PieceSlot& head, char* scratch) {
  // Where memory ran out, in the piece or in its join, the consumer stands
  // as before the piece (block_consumer.h): the source reads on from it.
  if (head.exception) {
    if (!mayReadAgain_ || !isOutOfMemory(head.exception)) {
      stopHelpers();
      std::rethrow_exception(head.exception);
    }
    return PieceSource::Joined::kFellBack;
  }
  try {
    return source_.joinPiece(joined_, head, scratch);
  } catch (const std::bad_alloc&) {
    if (!mayReadAgain_) throw;
    return PieceSource::Joined::kFellBack;
  }
}

void PieceRing::letGo() {
  stopHelpers();
  // A piece filled but not joined has acted on a consumer that cannot take
  // its bytes again (counted them, say): the shortage ends the run.
  if (taken_ > joined_ && !mayReadAgain_) throw std::bad_alloc();
  // What the pieces in hand had found did not fit: let it go, and the
  // helpers' stacks; one pass holds one consumer's state.
  for (PieceSlot& piece : slots_) piece.consumer.reset();
}

void PieceRing::stopHelpers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stop_.store(true, std::memory_order_relaxed);
  }
  pieceReady_.notify_all();
  for (Thread& helper : helpers_) helper.join();
  helpers_.clear();
}

}  // namespace netsift
