// The reads of readFilePieces() (file_pieces.h): positional reads, a piece read
// on a helper into its own consumer, a stretch too long for a helper read
// in order by the joining thread, and the rest of a file in one pass.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <new>

#include "input/pieces/file_pieces_internal.h"
#include "input/read_buffer.h"

namespace netsift::file_pieces_internal {
namespace {

ssize_t systemPread(int fd, char* to, std::size_t size, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  return ::pread(fd, to, size, static_cast<off_t>(offset));
}

}  // namespace

ssize_t preadRetrying(const ReadSeams& seams, int fd, char* to, std::size_t size,
                      std::uint64_t offset) {
  const auto read = seams.positionalRead != nullptr ? seams.positionalRead : systemPread;
  for (;;) {
    const ssize_t n = read(fd, to, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int readInOrder(int fd, std::uint64_t from, BlockConsumer& consumer, const ReadTuning& tuning,
                const ReadSeams& seams, std::uint64_t* end, char* buffer) {
  ReadBuffer own;
  if (buffer == nullptr) {
    own = makeReadBuffer(tuning.blockSize);
    buffer = own.get();
  }
  *end = from;
  for (;;) {
    const ssize_t n = preadRetrying(seams, fd, buffer, tuning.blockSize, *end);
    if (n < 0) return errno;
    if (n == 0) return 0;
    consumer.consume({buffer, static_cast<std::size_t>(n)});
    *end += static_cast<std::uint64_t>(n);
  }
}

bool FilePieces::readBytes(FilePiece& piece, BlockConsumer& into, std::uint64_t to, char* buffer) {
  std::uint64_t& at = piece.reached;
  while (at < to) {
    if (ring_.stopping()) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(tuning_.blockSize, to - at));
    const ssize_t n = preadRetrying(seams_, fd_, buffer, want, at);
    if (n < 0) {
      piece.error = errno;
      return false;
    }
    if (n == 0) {
      piece.reachedEnd = true;
      return false;
    }
    into.consume({buffer, static_cast<std::size_t>(n)});
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool FilePieces::fillPiece(std::size_t k, PieceSlot& slot, char* buffer) {
  FilePiece& piece = pieceAt(k);
  piece = FilePiece();
  if (k == 0) {
    piece.hasStart = true;
    piece.start = from_;
  } else {
    const Boundary b = boundary(k, buffer);
    piece.hasStart = b.kind == Boundary::kAt;
    piece.pastEnd = b.kind == Boundary::kPastEnd;
    piece.start = b.offset;
  }
  piece.reached = piece.start;
  if (!piece.hasStart) return piece.pastEnd;
  // This piece runs up to the next piece that has a start. One that
  // reaches past span_ windows is left to the joining thread, which reads
  // it in order straight into the consumer: its entries are not held until
  // it ends.
  std::uint64_t to = kNoEnd;
  for (std::size_t j = k + 1;; ++j) {
    if (j - k > span_) {
      piece.inOrder = true;
      return false;
    }
    const Boundary b = boundary(j, buffer);
    if (b.kind == Boundary::kNone) continue;
    if (b.kind == Boundary::kAt) to = b.offset;
    break;
  }
  // Where the next piece starts here too, this one is empty.
  piece.hasStart = to > piece.start;
  if (piece.hasStart) {
    readBytes(piece, *slot.consumer, to, buffer);
    slot.consumer->endPiece();
  }
  return piece.reachedEnd || piece.error != 0;
}

bool FilePieces::readStretch(std::size_t k, FilePiece& piece, char* buffer) {
  {
    // A stretch before this one ended before piece k: its windows are no
    // piece's any more.
    const std::lock_guard<std::mutex> lock(boundaryMutex_);
    noCutFrom_ = noCutTo_ = k + 1;
    stretchEndAt_ = 0;
  }
  // A consume() that runs out of memory leaves the consumer as before it
  // (input.h), so piece.reached, moved on only once a block is taken, is
  // where its bytes end whatever fails.
  try {
    for (std::size_t j = k + 1;; ++j) {
      // The bytes before window j are the piece's; whether it ends in that
      // window is asked once they are in, so that they stream.
      if (!readBytes(piece, consumer_, nominal(j), buffer)) return true;
      const Boundary b = boundary(j, buffer, true);
      if (b.kind == Boundary::kNone) continue;
      readBytes(piece, consumer_, b.kind == Boundary::kAt ? b.offset : kNoEnd, buffer);
      return true;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace netsift::file_pieces_internal
