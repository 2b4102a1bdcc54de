// The run of readSections() (sections.h): the helpers started, serving
// and stopped, the pieces joined in file order on the calling thread, and
// the fallback to one pass when memory runs out.
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "base/thread.h"
#include "input/read_buffer.h"
#include "input/sections_internal.h"

namespace netsift::sections_internal {

void PieceReader::takeAndRead(std::unique_lock<std::mutex>& lock, char* buffer) {
  const std::size_t k = next_++;
  ++reading_;
  lock.unlock();
  readPiece(k, buffer);
  lock.lock();
  Piece& piece = ring_[k % ring_.size()];
  piece.done = true;
  // Nothing after a piece that met the end or failed is joined.
  if (piece.pastEnd || piece.reachedEnd || piece.error != 0) limit_ = std::min(limit_, k + 1);
  --reading_;
  pieceDone_.notify_one();
}

void PieceReader::serve() {
  try {
    auto buffer = makeReadBuffer(tuning_.blockSize);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      roomMade_.wait(lock, [this] { return stopping_ || mayTake(); });
      if (stopping_) return;
      takeAndRead(lock, buffer.get());
    }
  } catch (...) {
    // Only the buffer or locking can fail here: the pieces are left to the
    // other threads, the calling one among them.
  }
}

void PieceReader::tellToStop() {
  stopping_ = true;
  stop_ = true;
  roomMade_.notify_all();
}

void PieceReader::stopAll(std::unique_lock<std::mutex>& lock) {
  tellToStop();
  pieceDone_.wait(lock, [this] { return reading_ == 0; });
}

int PieceReader::fallBack(std::unique_lock<std::mutex>& lock, std::uint64_t restart,
                          BlockConsumer& consumer, char* buffer, std::uint64_t* end) {
  stopAll(lock);
  lock.unlock();
  // What the pieces in hand had found did not fit: let it go, and the
  // helpers' stacks, and read the rest in one pass, which holds one
  // consumer's state.
  helpers_.clear();
  for (Piece& piece : ring_) piece.consumer.reset();
  return readInOrder(fd_, restart, consumer, tuning_, seams_, end, buffer);
}

int PieceReader::run(BlockConsumer& consumer, std::size_t threads, std::uint64_t* end) {
  *end = from_;
  // The joining thread's buffer comes first: without it, nothing is read
  // in pieces.
  ReadBuffer buffer;
  try {
    buffer = makeReadBuffer(tuning_.blockSize);
  } catch (const std::bad_alloc&) {
    for (Piece& piece : ring_) piece.consumer.reset();
    return readInOrder(fd_, from_, consumer, tuning_, seams_, end);
  }
  // However this call ends, no helper outlives it: they are told to stop
  // and joined before the ring they read into goes.
  struct StopAll {
    PieceReader& reader;
    ~StopAll() {
      {
        const std::lock_guard<std::mutex> lock(reader.mutex_);
        reader.tellToStop();
      }
      reader.helpers_.clear();
    }
  };
  auto serveThis = [this] { serve(); };
  try {
    helpers_.reserve(threads - 1);
  } catch (const std::bad_alloc&) {
    threads = 1;  // the calling thread reads every piece
  }
  const StopAll stopOnExit{*this};
  // Threads that cannot be started leave their pieces to the others.
  for (std::size_t i = 1; i < threads; ++i) {
    Thread helper;
    if (startThread(serveThis, &helper) != 0) break;
    helpers_.push_back(std::move(helper));
  }
  return joinInOrder(consumer, buffer.get(), end);
}

int PieceReader::joinInOrder(BlockConsumer& consumer, char* buffer, std::uint64_t* end) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Piece& head = ring_[joined_ % ring_.size()];
    if (joined_ < next_ && head.done) {
      if (const std::optional<int> status = joinHead(lock, head, consumer, buffer, end))
        return *status;
      freeHead(head);
      continue;
    }
    if (mayTake()) {
      takeAndRead(lock, buffer);
      continue;
    }
    pieceDone_.wait(lock);
  }
}

std::optional<int> PieceReader::joinHead(std::unique_lock<std::mutex>& lock, Piece& head,
                                         BlockConsumer& consumer, char* buffer,
                                         std::uint64_t* end) {
  lock.unlock();
  // Wherever memory runs out, the pieces in hand are let go and the rest
  // is read in one pass from where the consumer's bytes end, as long as
  // the consumer stands as it did there: a piece's failure and a join
  // that throws std::bad_alloc change nothing of it (input.h). A
  // consumer whose pieces act before their join cannot go back.
  if (head.exception) {
    lock.lock();
    stopAll(lock);
    if (!mayReadAgain_ || !isOutOfMemory(head.exception)) std::rethrow_exception(head.exception);
    return fallBack(lock, head.start, consumer, buffer, end);
  }
  if (head.inOrder) {
    // All before it are joined, so the consumer takes its bytes as a
    // read in order would.
    if (!readStretch(joined_, head, consumer, buffer)) {
      lock.lock();
      if (!mayReadAgain_) throw std::bad_alloc();
      return fallBack(lock, head.reached, consumer, buffer, end);
    }
    *end = head.reached;
  } else if (head.hasStart) {
    try {
      consumer.join(*head.consumer);
    } catch (const std::bad_alloc&) {
      lock.lock();
      if (!mayReadAgain_) throw;
      return fallBack(lock, head.start, consumer, buffer, end);
    }
    *end = head.reached;
  }
  lock.lock();
  if (head.pastEnd || head.reachedEnd || head.error != 0) {
    stopAll(lock);
    return head.error;
  }
  return std::nullopt;
}

void PieceReader::freeHead(Piece& head) {
  std::unique_ptr<BlockConsumer> reused = std::move(head.consumer);
  head = Piece();
  head.consumer = std::move(reused);
  ++joined_;
  {
    const std::lock_guard<std::mutex> windowsLock(boundaryMutex_);
    forgetJoinedWindows();
  }
  roomMade_.notify_one();
}

}  // namespace netsift::sections_internal
