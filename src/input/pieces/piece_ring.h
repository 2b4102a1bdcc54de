// Internal to src/input: other modules use input.h.
//
// The engine that reads input in pieces, for files and streams alike: a
// ring of piece slots, the helper threads that fill them, the join of the
// pieces in input order on the calling thread, and the letting go of every
// piece when memory runs out. A source (file_pieces.h: a regular file cut
// at offsets; stream_pieces.h: a stream's blocks cut as they come) only
// says what filling and joining a piece means.
//
// Piece k sits in slot k % slots. It may be filled once it is published
// (a file publishes every piece at once, the first whose fillPiece() says
// it ends the input closing the list; a stream one piece at a time) and
// its slot is free: piece k - slots is joined. The helpers, and the
// joining thread while the piece it is to join next is not done, take the
// published pieces in order and call PieceSource::fillPiece() on them; the
// joining thread calls PieceSource::joinPiece() on each done piece in
// order. A slot keeps its consumer and its buffer for the pieces after.
//
//   helper:  wait for a piece to take -> fillPiece(k) -> done, wake the joiner
//   joiner:  head done? joinPiece(k), free its slot, wake one helper
//            else take a piece and fill it here, or wait
//
// One published piece, or one slot freed while pieces wait for room, wakes
// one helper; a piece done wakes the joining thread. The lock is held only
// to take a piece, to mark it done and to free its slot.
//
// Running out of memory: a std::bad_alloc from fillPiece() (kept in the
// slot and seen at its join) or thrown by joinPiece(), where the top
// consumer may take the bytes again (piecesMayBeReadAgain(),
// block_consumer.h), or a joinPiece() that says kFellBack, makes the ring
// let go: the helpers are stopped, every slot's consumer freed,
// and joinUntil() returns kFellBack with the failed piece not joined, for
// the source to read on in order from it. Where the consumer may not, the
// std::bad_alloc reaches the caller. Any other exception from a piece
// reaches the caller from its join once the helpers are stopped. No helper
// outlives the ring.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/block_consumer.h"
#include "base/thread.h"
#include "input/read_buffer.h"

namespace netsift {

// Whether `e` holds a std::bad_alloc: readers of pieces then fall back to
// one pass.
bool isOutOfMemory(const std::exception_ptr& e);

// One slot of the ring, reused piece after piece.
struct PieceSlot {
  std::unique_ptr<BlockConsumer> consumer;  // the piece consumer, from piece()
  ReadBuffer bytes;                         // a piece that owns its bytes (streams)
  std::size_t size = 0;                     // of `bytes`
  bool done = false;
  std::exception_ptr exception;  // what fillPiece() threw
};

// What filling and joining a piece means.
class PieceSource {
 public:
  enum class Joined {
    kNext,      // joined: the pieces after go on
    kLast,      // joined, and nothing after it is: the read ends here
    kFellBack,  // memory ran out: the ring lets go (the piece is not joined)
  };

  // Fills piece k into `slot` on any thread, the lock not held; `scratch`
  // is the thread's buffer (PieceRing's scratchSize bytes). Returns whether
  // no piece after k is to be filled. What it throws is kept in the slot.
  virtual bool fillPiece(std::size_t k, PieceSlot& slot, char* scratch) = 0;
  // Joins piece k, done, on the joining thread.
  virtual Joined joinPiece(std::size_t k, PieceSlot& slot, char* scratch) = 0;

 protected:
  ~PieceSource() = default;
};

class PieceRing {
 public:
  static constexpr std::size_t kNoEnd = std::numeric_limits<std::size_t>::max();

  // `slots` slots (at least 1); each helper gets a buffer of `scratchSize`
  // bytes (none for 0). `published`: how many pieces may be filled from the
  // start (kNoEnd: all, up to the first whose fillPiece() says the input
  // ends there).
  PieceRing(PieceSource& source, std::size_t slots, bool mayReadAgain, std::size_t scratchSize,
            std::size_t published);
  ~PieceRing() { stopHelpers(); }
  PieceRing(const PieceRing&) = delete;
  PieceRing& operator=(const PieceRing&) = delete;

  std::size_t slots() const { return slots_.size(); }
  PieceSlot& slot(std::size_t k) { return slots_[k % slots_.size()]; }
  // Counts, as the joining thread sees them.
  std::size_t published() const { return published_; }
  std::size_t joined() const { return joined_; }
  bool started() const { return started_; }
  // Whether the helpers are told to stop, for fillPiece() to end early.
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

  // Starts up to `count` helpers, once; those that cannot be started leave
  // their pieces to the others.
  void startHelpers(std::size_t count);
  // One more piece may be filled, its slot ready (free: see joined()).
  void publish();
  // Joins the done pieces in order and, until `until` are joined, fills
  // pieces here or waits for them. kLast: a joinPiece() said the input
  // ends there, and the helpers are stopped; kFellBack: the ring let go
  // (letGo()), piece joined() not joined.
  enum class Outcome { kJoined, kLast, kFellBack };
  Outcome joinUntil(std::size_t until, char* scratch);
  // Memory ran out: the helpers stopped, every slot's consumer freed. If a
  // piece was filled but not joined and the consumer may not take bytes
  // again, throws std::bad_alloc instead.
  void letGo();
  // Tells the helpers to stop and joins them.
  void stopHelpers();

 private:
  bool mayTake() const {
    return !stopping_ && taken_ < published_ && taken_ < joined_ + slots_.size();
  }
  // Takes the next piece and fills it, the lock let go meanwhile.
  void takeAndFill(std::unique_lock<std::mutex>& lock, char* scratch);
  void serve();
  // Joins `head`, piece joined_, done; the lock is not held.
  PieceSource::Joined joinHead(PieceSlot& head, char* scratch);

  PieceSource& source_;
  const bool mayReadAgain_;
  const std::size_t scratchSize_;
  std::vector<PieceSlot> slots_;

  std::mutex mutex_;
  std::condition_variable pieceReady_;  // helpers wait: a piece to take, or stop
  std::condition_variable pieceDone_;   // the joining thread waits
  std::size_t published_;
  std::size_t taken_ = 0;
  std::size_t joined_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stop_{false};  // stopping_, for fillPiece() between blocks
  bool started_ = false;

  // Last, so that they are joined before anything they use goes.
  std::vector<Thread> helpers_;
};

}  // namespace netsift
