// Internal to readFilePieces() (file_pieces*.cc): the file as a source of
// pieces for the ring (piece_ring.h). file_pieces.cc runs the read;
// file_pieces_cuts.cc finds where pieces start (the windows);
// file_pieces_read.cc reads: positionally, a piece on a helper, a stretch
// in order, the rest of the file in one pass.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/block_consumer.h"
#include "base/read_tuning.h"
#include "input/pieces/piece_ring.h"
#include "input/pieces/piece_tuning.h"
#include "input/read_seams.h"

namespace netsift::file_pieces_internal {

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

// What the file knows of one piece in hand, beside its slot of the ring.
struct FilePiece {
  bool hasStart = false;    // false: empty, the piece before goes on
  bool pastEnd = false;     // its window lies past the end of the file
  bool reachedEnd = false;  // its read met the end of the file
  bool inOrder = false;     // too long for a helper: read by the joining thread
  std::uint64_t start = 0;
  std::uint64_t reached = 0;  // the offset its bytes end at
  int error = 0;
};

class FilePieces final : public PieceSource {
 public:
  FilePieces(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
             BlockConsumer& consumer, const ReadTuning& tuning, const ReadSeams& seams);

  // The whole read, with `threads` threads in all: helpers started, pieces
  // read and joined in order; returns what readFilePieces() returns.
  int run(std::size_t threads, std::uint64_t* end);

  // Reads piece k into its slot's consumer, or leaves it to the joining
  // thread (inOrder) where it is too long.
  bool fillPiece(std::size_t k, PieceSlot& slot, char* buffer) override;
  // Joins piece k into the consumer (reads it into it, where it was left
  // to this thread).
  Joined joinPiece(std::size_t k, PieceSlot& slot, char* buffer) override;

 private:
  FilePiece& pieceAt(std::size_t k) { return pieces_[k % pieces_.size()]; }
  // Reads the bytes from piece.reached up to `to` into `into`, moving
  // piece.reached on; false where the read met the end of the file, failed
  // or was told to stop.
  bool readBytes(FilePiece& piece, BlockConsumer& into, std::uint64_t to, char* buffer);
  // Reads piece k, left to the joining thread, into the consumer, window by
  // window as far as its end. False where memory ran out (in consume() or
  // looking for that end): the consumer then stands as after the bytes up
  // to piece.reached.
  bool readStretch(std::size_t k, FilePiece& piece, char* buffer);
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
  // Forgets the windows of the pieces before `joined`.
  void forgetJoinedWindows(std::size_t joined);

  const int fd_;
  const std::uint64_t from_;
  BlockConsumer& consumer_;
  const BlockConsumer::CutRule isCut_;
  const ReadTuning& tuning_;
  const ReadSeams& seams_;
  const std::uint64_t pieceSize_;
  const std::size_t span_;
  std::vector<FilePiece> pieces_;  // piece k at k % pool size, as in the ring
  // On the joining thread: where the bytes joined end, and the status of
  // the last piece joined.
  std::uint64_t joinedTo_;
  int status_ = 0;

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

  // Last, so that its helpers are joined before anything they use goes.
  PieceRing ring_;
};

}  // namespace netsift::file_pieces_internal
