// Internal to readSections() (sections*.cc): what its files share beside
// sections.h. sections.cc holds the thread count, the piece size and
// readSections() itself; sections_cuts.cc finds where pieces start (the
// windows); sections_read.cc reads: positionally, a piece on a helper, a
// stretch in order, the rest of the file in one pass; sections_run.cc runs
// the read: the helpers started and stopped, the pieces joined in order,
// the fallback to one pass.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/block_consumer.h"
#include "base/read_tuning.h"
#include "base/thread.h"
#include "input/read_seams.h"
#include "input/sections.h"

namespace netsift::sections_internal {

inline constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// One positional read with EINTR retried: bytes read (0 at end of file), or
// -1 and errno.
ssize_t preadRetrying(const ReadSeams& seams, int fd, char* to, std::size_t size,
                      std::uint64_t offset);

// The bytes of `fd` from `from` to its end, in order, into `consumer`: 0
// with the offset reached in `*end`, or the errno of the read that failed,
// `*end` then being where the bytes consumed end.
// `buffer`, of tuning.blockSize bytes, is made here if null.
int readInOrder(int fd, std::uint64_t from, BlockConsumer& consumer, const ReadTuning& tuning,
                const ReadSeams& seams, std::uint64_t* end, char* buffer = nullptr);

// Where a piece starts, as far as its window tells.
struct Boundary {
  enum Kind : unsigned char { kUnknown, kAt, kNone, kPastEnd } kind = kUnknown;
  std::uint64_t offset = 0;  // with kAt
};

// One piece in hand, in the slot k % pool size of the ring.
struct Piece {
  std::unique_ptr<BlockConsumer> consumer;
  bool done = false;
  bool hasStart = false;    // false: empty, the piece before goes on
  bool pastEnd = false;     // its window lies past the end of the file
  bool reachedEnd = false;  // its read met the end of the file
  bool inOrder = false;     // too long for a helper: read by the joining thread
  std::uint64_t start = 0;
  std::uint64_t reached = 0;  // the offset its bytes end at
  int error = 0;
  std::exception_ptr exception;
};

class PieceReader {
 public:
  PieceReader(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
              const BlockConsumer& consumer, const ReadTuning& tuning, const ReadSeams& seams)
      : fd_(fd),
        from_(from),
        isCut_(consumer.cutRule()),
        mayReadAgain_(consumer.piecesMayBeReadAgain()),
        tuning_(tuning),
        seams_(seams),
        pieceSize_(sectionPieceSize(tuning)),
        span_(std::max<std::size_t>(tuning.longPieceSpan, 1)),
        ring_(pool.size()) {
    for (std::size_t i = 0; i < pool.size(); ++i) ring_[i].consumer = std::move(pool[i]);
  }

  // The whole read: helpers started, pieces read and joined in order.
  int run(BlockConsumer& consumer, std::size_t threads, std::uint64_t* end);

 private:
  // One helper thread's work: pieces taken in turn until stopped.
  void serve();
  // The joining thread's loop: the pieces joined into `consumer` in order
  // as they are done, pieces read here while none is; returns what run()
  // returns. `buffer` is of tuning_.blockSize bytes.
  int joinInOrder(BlockConsumer& consumer, char* buffer, std::uint64_t* end);
  // Joins `head`, the next piece to join and done, into `consumer` (reads
  // it into it, where it was left to this thread); the lock is held on
  // entry. Returns the read's status where it ends with this piece (its
  // read met the end of the file or failed, or memory ran out and the rest
  // was read in one pass), else nothing, the lock held again.
  std::optional<int> joinHead(std::unique_lock<std::mutex>& lock, Piece& head,
                              BlockConsumer& consumer, char* buffer, std::uint64_t* end);
  // The slot of `head`, joined, is free for a later piece, with the same
  // consumer; the lock is held.
  void freeHead(Piece& head);
  // Takes the next piece if one may be taken now; the lock is held.
  bool mayTake() const { return !stopping_ && next_ < limit_ && next_ < joined_ + ring_.size(); }
  // Takes the next piece and reads it, the lock let go meanwhile; mayTake()
  // must hold.
  void takeAndRead(std::unique_lock<std::mutex>& lock, char* buffer);
  // Reads piece k into its slot; the lock is not held.
  void readPiece(std::size_t k, char* buffer);
  // Reads the bytes from piece.reached up to `to` into `into`, moving
  // piece.reached on; false where the read met the end of the file, failed
  // or was told to stop.
  bool readBytes(Piece& piece, BlockConsumer& into, std::uint64_t to, char* buffer);
  // Reads piece k, left to the joining thread, into `consumer`, window by
  // window as far as its end. False where memory ran out (in consume() or
  // looking for that end): `consumer` then stands as after the bytes up to
  // piece.reached.
  bool readStretch(std::size_t k, Piece& piece, BlockConsumer& consumer, char* buffer);
  // The offset of window k, or kNoEnd past what offsets can say.
  std::uint64_t nominal(std::size_t k) const {
    return k > (kNoEnd - from_) / pieceSize_ ? kNoEnd : from_ + k * pieceSize_;
  }
  // The start of piece k > 0, read from its window once (`scratch`, of
  // tuning_.blockSize bytes, holds the window where it fits). `inStretch`:
  // asked by readStretch(), whose windows are kept as one range.
  Boundary boundary(std::size_t k, char* scratch, bool inStretch = false);
  Boundary findBoundary(std::size_t k, char* scratch);
  // What is known of window k; the boundary lock is held.
  Boundary knownBoundary(std::size_t k) const;
  // Forgets the windows of the pieces joined; the boundary lock is held.
  void forgetJoinedWindows();
  // Tells every helper to stop, at once; the lock is held.
  void tellToStop();
  // tellToStop(), then waits until none is reading.
  void stopAll(std::unique_lock<std::mutex>& lock);
  // Memory ran out: every helper stopped, every piece let go, the rest of
  // the file from `restart` read in one pass into `consumer`; the lock is
  // held on entry, not on return.
  int fallBack(std::unique_lock<std::mutex>& lock, std::uint64_t restart, BlockConsumer& consumer,
               char* buffer, std::uint64_t* end);

  const int fd_;
  const std::uint64_t from_;
  const BlockConsumer::CutRule isCut_;
  const bool mayReadAgain_;
  const ReadTuning& tuning_;
  const ReadSeams& seams_;
  const std::uint64_t pieceSize_;
  const std::size_t span_;
  std::vector<Piece> ring_;

  std::mutex mutex_;
  // Waited on by the helpers: a slot was freed, or the read stops. One slot
  // wakes one helper, not all of them.
  std::condition_variable roomMade_;
  // Waited on by the joining thread: a piece is done.
  std::condition_variable pieceDone_;
  std::size_t next_ = 0;                                         // the next piece to take
  std::size_t joined_ = 0;                                       // the next piece to join
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();  // no piece from here on
  std::size_t reading_ = 0;                                      // pieces taken, not done
  bool stopping_ = false;
  std::atomic<bool> stop_{false};  // stopping_, for readers between blocks

  // The windows looked at, from that of the next piece to join on: the
  // helpers look at most span_ windows past the last piece in hand, so
  // this holds a few more than the ring. A stretch read by the joining
  // thread keeps its windows, none with a cut, as one range instead, and
  // the window that ends it on its own: a stretch of any length costs no
  // memory per window.
  std::mutex boundaryMutex_;
  std::deque<Boundary> windows_;  // window windowBase_ + i at i
  std::size_t windowBase_ = 1;
  std::size_t noCutFrom_ = 0;  // [noCutFrom_, noCutTo_): no cut in these windows
  std::size_t noCutTo_ = 0;
  std::size_t stretchEndAt_ = 0;  // 0 (never a window asked for): none
  Boundary stretchEnd_;

  // Last, so that they are joined before anything they use goes.
  std::vector<Thread> helpers_;
};

}  // namespace netsift::sections_internal
