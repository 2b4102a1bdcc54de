// readFilePieces() (file_pieces.h): the file's pieces through the ring,
// joined in file order, and the rest of the file read in one pass where
// memory runs out.
#include "input/pieces/file_pieces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "input/pieces/file_pieces_internal.h"
#include "input/pieces/piece_tuning.h"
#include "input/read_buffer.h"

namespace netsift {
namespace file_pieces_internal {

FilePieces::FilePieces(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
                       BlockConsumer& consumer, const ReadTuning& tuning, const ReadSeams& seams)
    : fd_(fd),
      from_(from),
      consumer_(consumer),
      isCut_(consumer.cutRule()),
      tuning_(tuning),
      seams_(seams),
      pieceSize_(nominalPieceSize(tuning)),
      span_(std::max<std::size_t>(tuning.longPieceSpan, 1)),
      pieces_(pool.size()),
      joinedTo_(from),
      ring_(*this, pool.size(), consumer.piecesMayBeReadAgain(), tuning.blockSize,
            PieceRing::kNoEnd) {
  for (std::size_t i = 0; i < pool.size(); ++i) ring_.slot(i).consumer = std::move(pool[i]);
}

int FilePieces::run(std::size_t threads, std::uint64_t* end) {
  *end = from_;
  // The joining thread's buffer comes first: without it, nothing is read
  // in pieces.
  ReadBuffer buffer;
  try {
    buffer = makeReadBuffer(tuning_.blockSize);
  } catch (const std::bad_alloc&) {
    ring_.letGo();
    return readInOrder(fd_, from_, consumer_, tuning_, seams_, end);
  }
  ring_.startHelpers(threads - 1);
  if (ring_.joinUntil(PieceRing::kNoEnd, buffer.get()) == PieceRing::Outcome::kFellBack) {
    // The piece that failed is not joined: the consumer stands as after
    // the bytes joined, or, in a stretch read here, after those it took.
    const FilePiece& failed = pieceAt(ring_.joined());
    const std::uint64_t restart = failed.inOrder ? failed.reached : joinedTo_;
    return readInOrder(fd_, restart, consumer_, tuning_, seams_, end, buffer.get());
  }
  *end = joinedTo_;
  return status_;
}

PieceSource::Joined FilePieces::joinPiece(std::size_t k, PieceSlot& slot, char* buffer) {
  FilePiece& head = pieceAt(k);
  if (head.inOrder) {
    // All before it are joined, so the consumer takes its bytes as a read
    // in order would.
    if (!readStretch(k, head, buffer)) return Joined::kFellBack;
    joinedTo_ = head.reached;
  } else if (head.hasStart) {
    consumer_.join(*slot.consumer);
    joinedTo_ = head.reached;
  }
  if (head.pastEnd || head.reachedEnd || head.error != 0) {
    status_ = head.error;
    return Joined::kLast;
  }
  forgetJoinedWindows(k + 1);
  return Joined::kNext;
}

}  // namespace file_pieces_internal

int readFilePieces(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
                   BlockConsumer& consumer, const ReadTuning& tuning, std::uint64_t* end,
                   const ReadSeams& seams) {
  using file_pieces_internal::FilePieces;
  using file_pieces_internal::readInOrder;
  if (pool.empty()) return readInOrder(fd, from, consumer, tuning, seams, end);
  const std::size_t threads = std::min(pieceThreads(tuning), pool.size());
  std::unique_ptr<FilePieces> reader;
  try {
    reader = std::make_unique<FilePieces>(fd, from, std::move(pool), consumer, tuning, seams);
  } catch (const std::bad_alloc&) {
    // No ring for the pieces: the consumers from the pool are gone with it.
    return readInOrder(fd, from, consumer, tuning, seams, end);
  }
  return reader->run(threads, end);
}

}  // namespace netsift
