// The ring of pieces of readStream() (stream_pieces.h): a full piece handed
// to the helpers, scanned there or on the calling thread while it waits for
// room, joined in input order; the helper threads started and stopped; and
// the fallback to one pass that lets every piece go when memory runs out.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/thread.h"
#include "input/read_buffer.h"
#include "input/sections.h"
#include "input/stream_pieces_internal.h"

namespace netsift::stream_pieces_internal {

void StreamPieces::submit(std::size_t cut) {
  // Room in the ring for one more piece.
  if (submitted_ + 1 > ring_.size()) joinPieces(submitted_ + 1 - ring_.size());
  if (mode_ != Mode::kPieces) return;  // fell back: the hand is consumed
  StreamPiece& piece = ring_[submitted_ % ring_.size()];
  ReadBuffer next;
  try {
    if (piece.consumer == nullptr) piece.consumer = top_.section();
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
  piece.done = false;
  piece.exception = nullptr;
  handSize_ -= size;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++submitted_;
  }
  submittedOne_.notify_one();
  joinPieces(0);
}

void StreamPieces::scan(std::size_t k) {
  StreamPiece& piece = ring_[k % ring_.size()];
  const Clock::time_point start = Clock::now();
  try {
    for (std::size_t at = 0; at < piece.size; at += blockSize_)
      piece.consumer->consume({piece.bytes.get() + at, std::min(blockSize_, piece.size - at)});
    piece.consumer->endSection();
  } catch (...) {
    piece.exception = std::current_exception();
  }
  piece.scanTime = Clock::now() - start;
}

void StreamPieces::joinPieces(std::size_t until) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (joined_ < submitted_ && ring_[joined_ % ring_.size()].done) {
      StreamPiece& head = ring_[joined_ % ring_.size()];
      lock.unlock();
      // Where memory ran out, in the piece or in its join, the piece's
      // bytes are still here to consume in order, if the consumer stands
      // as before the piece (input.h).
      if (head.exception) {
        if (!isOutOfMemory(head.exception) || !top_.piecesMayBeReadAgain())
          std::rethrow_exception(head.exception);
        fallBack();
        return;
      }
      const Clock::time_point start = Clock::now();
      try {
        top_.join(*head.consumer);
      } catch (const std::bad_alloc&) {
        if (!top_.piecesMayBeReadAgain()) throw;
        fallBack();
        return;
      }
      joinedTime_ += head.scanTime + (Clock::now() - start);
      joinedBytes_ += head.size;
      lock.lock();
      ++joined_;
      continue;
    }
    if (joined_ >= until) return;
    if (taken_ < submitted_) {
      const std::size_t k = taken_++;
      lock.unlock();
      scan(k);
      lock.lock();
      ring_[k % ring_.size()].done = true;
      continue;
    }
    pieceDone_.wait(lock);
  }
}

void StreamPieces::fallBack() {
  stopHelpers();
  // A piece scanned but not joined has acted on a consumer that cannot
  // take its bytes again (counted them, say): the shortage ends the run.
  if (taken_ > joined_ && !top_.piecesMayBeReadAgain()) throw std::bad_alloc();
  // No helper runs now: every piece is done or untouched.
  for (StreamPiece& piece : ring_) piece.consumer.reset();
  mode_ = Mode::kInOrder;
  for (; joined_ < submitted_; ++joined_) {
    StreamPiece& piece = ring_[joined_ % ring_.size()];
    top_.consume({piece.bytes.get(), piece.size});
    piece.bytes.reset();
  }
  taken_ = submitted_;
  const std::size_t size = std::exchange(handSize_, 0);
  if (size > 0) top_.consume({hand_.get(), size});
  hand_.reset();
}

void StreamPieces::startHelpers() {
  started_ = true;
  try {
    threads_.reserve(helpers_);
  } catch (const std::bad_alloc&) {
    return;  // this thread scans every piece
  }
  auto serveThis = [](void* self) -> void* {
    static_cast<StreamPieces*>(self)->serve();
    return nullptr;
  };
  for (std::size_t i = 0; i < helpers_; ++i) {
    Thread helper;
    // Threads that cannot be started leave their pieces to the others.
    if (startThread(serveThis, this, &helper) != 0) break;
    threads_.push_back(std::move(helper));
  }
}

void StreamPieces::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    submittedOne_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
    if (stopping_) return;
    const std::size_t k = taken_++;
    lock.unlock();
    scan(k);
    lock.lock();
    ring_[k % ring_.size()].done = true;
    pieceDone_.notify_one();
  }
}

void StreamPieces::stopHelpers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  submittedOne_.notify_all();
  for (Thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace netsift::stream_pieces_internal
