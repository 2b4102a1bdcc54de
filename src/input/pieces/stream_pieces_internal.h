// Internal to readStream() (stream_pieces*.cc): what its files share beside
// stream_pieces.h. stream_pieces.cc holds readStream() and what this
// thread does with the blocks it is handed: consumed as they come, put
// into pieces, or consumed in order, and when each; stream_pieces_source.cc
// the stream as the ring's source (piece_ring.h): a piece handed to the
// ring, scanned, joined in order, and the bytes of every piece consumed in
// order when memory runs out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/block_consumer.h"
#include "base/read_tuning.h"
#include "input/pieces/piece_ring.h"
#include "input/read_buffer.h"

namespace netsift::stream_pieces_internal {

// readAhead() leaves the backlog so where no reader thread runs.
inline constexpr std::size_t kNoBacklog = static_cast<std::size_t>(-1);

using Clock = std::chrono::steady_clock;

// The share of the time since this thread last began to consume the blocks
// as they come that it must have spent in consume() for a backlog to
// count: below it, this thread waits for the stream more than it works,
// and a backlog is a hitch (this thread put off by others on the machine,
// a stream that had bytes waiting) that it catches up with alone.
inline constexpr double kBusyShare = 0.8;

class StreamPieces final : public BlockConsumer, public PieceSource {
 public:
  StreamPieces(BlockConsumer& top, const ReadTuning& tuning, bool atCut);
  StreamPieces(const StreamPieces&) = delete;
  StreamPieces& operator=(const StreamPieces&) = delete;

  void consume(std::string_view bytes) override;
  std::size_t* backlog() { return &backlog_; }
  void idle() override;
  // The end of the stream: every piece joined, the bytes in hand consumed.
  void finish();

  // Scans piece k, its bytes in its slot.
  bool fillPiece(std::size_t k, PieceSlot& slot, char* scratch) override;
  // Joins piece k into the consumer, its time counted.
  Joined joinPiece(std::size_t k, PieceSlot& slot, char* scratch) override;

 private:
  enum class Mode {
    kInPlace,   // bytes are consumed as they come, while this thread keeps up
    kPieces,    // bytes go into the piece in hand, which starts after a cut
    kUntilCut,  // bytes are consumed in order up to the next cut byte
    kInOrder,   // every byte is consumed in order, for good
  };

  // The piece in hand ends after the byte at `cut`: it goes to a helper,
  // and the bytes after it begin the next piece.
  void submit(std::size_t cut);
  // A full piece in hand: cut, or consumed in order when it holds no cut.
  void cutFull();
  // Joins the pieces that are done at the head of the ring, and waits for
  // (or scans) those before piece `until`.
  void joinPieces(std::size_t until);
  void joinAll() { joinPieces(ring_.published()); }
  // The bytes in hand go to the consumer in order (after every piece).
  void passHand();
  // Whether memory that ran out in a step on this thread (the consumer
  // standing as before it, input.h) is met by letting the pieces go: they
  // hold memory, which one pass does without.
  bool mayLetPiecesGo() const {
    return mode_ != Mode::kInOrder &&
           (hand_ != nullptr || ring_.started() || ring_.published() > 0) &&
           top_.piecesMayBeReadAgain();
  }
  // top_.consume(bytes); where memory runs out and mayLetPiecesGo(), the
  // pieces go (fallBack()) and false says that `bytes` are still to take.
  bool consumeHere(std::string_view bytes);
  // No memory for pieces: every piece and the bytes in hand are consumed
  // in order, and so is the rest of the stream.
  void fallBack();
  // The ring has let go: the same, from the first piece not joined.
  void consumeInOrder();
  // Whether a block of `size` bytes shows this thread so far behind the
  // stream that pieces pay.
  bool behind(std::size_t size) const {
    if (piecesFromBacklog_ == 0) return true;
    if (backlog_ == kNoBacklog) return size >= fullBlock_;
    return backlog_ >= piecesFromBacklog_;
  }
  // Whether this thread has been busy consuming, not waiting for the
  // stream, since it began to consume the blocks as they come.
  bool busyAlone() const {
    return piecesFromBacklog_ == 0 || inPlaceTime_ >= kBusyShare * (Clock::now() - inPlaceSince_);
  }
  // Whether the pieces joined, scanned and joined one after another, would
  // have gone well faster than the stream has come since its bytes went
  // into pieces: this thread would keep up alone.
  bool keepsUpAlone() const;
  // The last cut byte among bytes [from, to) of the piece in hand, or -1.
  std::ptrdiff_t lastCut(std::size_t from, std::size_t to) const;

  BlockConsumer& top_;
  const CutRule isCut_;
  const std::size_t pieceSize_;
  const std::size_t window_;
  const std::size_t blockSize_;
  const std::size_t helpers_;
  const std::size_t fullBlock_;
  const std::size_t piecesFromBacklog_;
  std::vector<Clock::duration> scanTimes_;  // of piece k at k % slots, how long its scan took
  Mode mode_ = Mode::kInPlace;
  bool endsInCut_;  // kInPlace: the consumer's input so far ends in a cut

  ReadBuffer hand_;  // the piece being filled, pieceSize_ bytes
  std::size_t handSize_ = 0;
  std::size_t backlog_ = kNoBacklog;  // readAhead()'s, for the block in hand
  bool behind_ = false;               // behind() for the last block

  // Since the bytes last began to go into pieces: when that was, the bytes
  // put into pieces, and the bytes of the pieces joined with the time their
  // scans and joins took, which one thread alone would have taken.
  Clock::time_point piecesSince_{};
  // Since the blocks were last consumed as they came: when that began, and
  // the time consume() took.
  Clock::time_point inPlaceSince_ = Clock::now();
  Clock::duration inPlaceTime_{};
  std::uint64_t piecesBytes_ = 0;
  std::uint64_t joinedBytes_ = 0;
  Clock::duration joinedTime_{};

  // Last, so that its helpers are joined before anything they use goes.
  PieceRing ring_;
};

}  // namespace netsift::stream_pieces_internal
