#include "input/stream_pieces.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "input/read_ahead.h"
#include "input/read_buffer.h"
#include "input/sections.h"

namespace netsift {
namespace {

// The size of a block that a read on the calling thread filled whole: the
// stream had at least that many bytes waiting.
std::size_t fullBlock(const ReadTuning& tuning) {
  if (tuning.readAheadBlocks < 2 || tuning.readAheadBlockSize == 0) return tuning.blockSize;
  return tuning.readAheadBlockSize;
}

// readAhead() leaves the backlog so where no reader thread runs.
constexpr std::size_t kNoBacklog = static_cast<std::size_t>(-1);

using Clock = std::chrono::steady_clock;

// How much faster than the stream comes through pieces its pieces must
// have been scanned and joined, one at a time, for this thread to consume
// its blocks alone as they come again: a margin for a cost that varies
// along the stream, and for the joins' share of this thread.
constexpr double kInPlaceMargin = 1.25;

// The share of the time since this thread last began to consume the blocks
// as they come that it must have spent in consume() for a backlog to
// count: below it, this thread waits for the stream more than it works,
// and a backlog is a hitch (this thread put off by others on the machine,
// a stream that had bytes waiting) that it catches up with alone.
constexpr double kBusyShare = 0.8;

// One piece in hand, in the slot k % pool size of the ring. Its buffer and
// consumer stay with the slot for later pieces.
struct StreamPiece {
  ReadBuffer bytes;
  std::size_t size = 0;
  std::unique_ptr<BlockConsumer> consumer;
  bool done = false;
  std::exception_ptr exception;
  Clock::duration scanTime{};  // how long its scan took
};

class StreamPieces final : public BlockConsumer {
 public:
  StreamPieces(BlockConsumer& top, const ReadTuning& tuning, bool atCut)
      : top_(top),
        isCut_(top.cutRule()),
        pieceSize_(static_cast<std::size_t>(sectionPieceSize(tuning))),
        window_(std::clamp<std::size_t>(tuning.cutWindow, 1, pieceSize_)),
        blockSize_(std::max<std::size_t>(tuning.blockSize, 1)),
        helpers_(sectionThreads(tuning) - 1),
        fullBlock_(fullBlock(tuning)),
        piecesFromBacklog_(tuning.piecesFromBacklog),
        ring_(sectionPool(tuning)),
        endsInCut_(atCut) {}
  ~StreamPieces() override { stopHelpers(); }
  StreamPieces(const StreamPieces&) = delete;
  StreamPieces& operator=(const StreamPieces&) = delete;

  void consume(std::string_view bytes) override;
  std::size_t* backlog() { return &backlog_; }
  void idle() override;
  // The end of the stream: every piece joined, the bytes in hand consumed.
  void finish();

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
  void joinAll() { joinPieces(submitted_); }
  // Scans piece k on this thread; the lock is not held.
  void scan(std::size_t k);
  // The bytes in hand go to the consumer in order (after every piece).
  void passHand();
  // Whether memory that ran out in a step on this thread (the consumer
  // standing as before it, input.h) is met by letting the pieces go: they
  // hold memory, which one pass does without.
  bool mayLetPiecesGo() const {
    return mode_ != Mode::kInOrder && (hand_ != nullptr || started_ || submitted_ > 0) &&
           top_.piecesMayBeReadAgain();
  }
  // top_.consume(bytes); where memory runs out and mayLetPiecesGo(), the
  // pieces go (fallBack()) and false says that `bytes` are still to take.
  bool consumeHere(std::string_view bytes);
  // No memory for pieces: every piece and the bytes in hand are consumed
  // in order, and so is the rest of the stream.
  void fallBack();
  void startHelpers();
  void serve();
  void stopHelpers();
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
  std::vector<StreamPiece> ring_;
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

  std::vector<Thread> threads_;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable submittedOne_;  // helpers wait: a piece to scan, or stop
  std::condition_variable pieceDone_;     // the joining thread waits
  std::size_t submitted_ = 0;             // pieces handed out
  std::size_t taken_ = 0;                 // pieces taken for scanning
  std::size_t joined_ = 0;                // pieces joined
  bool stopping_ = false;
};

std::ptrdiff_t StreamPieces::lastCut(std::size_t from, std::size_t to) const {
  for (std::size_t i = to; i > from; --i)
    if (isCut_(hand_[i - 1])) return static_cast<std::ptrdiff_t>(i - 1);
  return -1;
}

void StreamPieces::consume(std::string_view bytes) {
  if (bytes.empty()) return;
  behind_ = behind(bytes.size());
  if (mode_ == Mode::kInPlace && behind_ && busyAlone()) {
    mode_ = endsInCut_ ? Mode::kPieces : Mode::kUntilCut;
    piecesSince_ = Clock::now();
    piecesBytes_ = joinedBytes_ = 0;
    joinedTime_ = {};
  }
  while (!bytes.empty()) {
    if (mode_ == Mode::kInPlace) {
      // The reader keeps up with the stream, and this thread with the
      // reader: a copy into pieces and their threads would only cost.
      const Clock::time_point start = Clock::now();
      if (!consumeHere(bytes)) continue;
      inPlaceTime_ += Clock::now() - start;
      endsInCut_ = isCut_(bytes.back());
      return;
    }
    if (mode_ != Mode::kPieces) {
      std::size_t direct = bytes.size();
      const auto cut =
          mode_ == Mode::kUntilCut ? std::find_if(bytes.begin(), bytes.end(), isCut_) : bytes.end();
      if (cut != bytes.end()) direct = static_cast<std::size_t>(cut - bytes.begin()) + 1;
      if (!consumeHere(bytes.substr(0, direct))) continue;
      if (cut != bytes.end()) mode_ = Mode::kPieces;
      bytes.remove_prefix(direct);
      continue;
    }
    if (hand_ == nullptr) {
      try {
        hand_ = makeReadBuffer(pieceSize_);
      } catch (const std::bad_alloc&) {
        fallBack();
        continue;
      }
    }
    const std::size_t n = std::min(bytes.size(), pieceSize_ - handSize_);
    std::memcpy(hand_.get() + handSize_, bytes.data(), n);
    handSize_ += n;
    piecesBytes_ += n;
    bytes.remove_prefix(n);
    if (handSize_ == pieceSize_) cutFull();
  }
}

bool StreamPieces::keepsUpAlone() const {
  if (joinedBytes_ == 0 || piecesBytes_ == 0) return false;
  const double alone =
      static_cast<double>(joinedBytes_) / std::chrono::duration<double>(joinedTime_).count();
  const double stream = static_cast<double>(piecesBytes_) /
                        std::chrono::duration<double>(Clock::now() - piecesSince_).count();
  return alone > kInPlaceMargin * stream;
}

void StreamPieces::cutFull() {
  // Every piece scanned and joined, the reader not far ahead, and the
  // pieces' work done one after another faster than the stream comes: this
  // thread consumes the bytes as they come again.
  joinPieces(0);
  if (mode_ != Mode::kPieces) return;  // fell back: the hand is consumed
  if (joined_ == submitted_ && !behind_ && keepsUpAlone()) {
    const bool endsInCut = isCut_(hand_[pieceSize_ - 1]);
    passHand();
    if (mode_ == Mode::kPieces) {
      mode_ = Mode::kInPlace;
      inPlaceSince_ = Clock::now();
      inPlaceTime_ = {};
      endsInCut_ = endsInCut;
    }
    return;
  }
  const std::ptrdiff_t cut = lastCut(pieceSize_ - window_, pieceSize_);
  if (cut < 0) {
    // No piece can end here: this one is scanned in order, and so are the
    // bytes up to the next cut.
    passHand();
    if (mode_ == Mode::kPieces) mode_ = Mode::kUntilCut;
    return;
  }
  if (!started_) startHelpers();
  submit(static_cast<std::size_t>(cut));
}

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

void StreamPieces::passHand() {
  joinAll();
  // Where the pieces go instead, the hand goes with them, in order.
  if (handSize_ > 0 && consumeHere({hand_.get(), handSize_})) handSize_ = 0;
}

bool StreamPieces::consumeHere(std::string_view bytes) {
  try {
    top_.consume(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    if (!mayLetPiecesGo()) throw;
    fallBack();
    return false;
  }
}

void StreamPieces::idle() {
  if (mode_ == Mode::kPieces && handSize_ > 0 && started_) {
    // The helpers scan what is decided while this thread waits for them.
    const std::ptrdiff_t cut = lastCut(0, handSize_);
    if (cut >= 0) submit(static_cast<std::size_t>(cut));
  }
  bool endsInCut = endsInCut_;
  if (mode_ == Mode::kPieces) endsInCut = handSize_ == 0 || isCut_(hand_[handSize_ - 1]);
  if (mode_ == Mode::kUntilCut) endsInCut = false;
  const bool wasPieces = mode_ == Mode::kPieces || mode_ == Mode::kUntilCut;
  passHand();
  // What comes after the pause goes into pieces again (after the next cut
  // byte, where the input so far does not end in one), unless this thread
  // would keep up alone.
  if (wasPieces && mode_ != Mode::kInOrder) {
    if (keepsUpAlone()) {
      mode_ = Mode::kInPlace;
      inPlaceSince_ = Clock::now();
      inPlaceTime_ = {};
      endsInCut_ = endsInCut;
    } else {
      mode_ = endsInCut ? Mode::kPieces : Mode::kUntilCut;
    }
  }
  try {
    top_.idle();
  } catch (const std::bad_alloc&) {
    if (!mayLetPiecesGo()) throw;
    fallBack();
    top_.idle();
  }
}

void StreamPieces::finish() { passHand(); }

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

}  // namespace

int readStream(int fd, const ReadTuning& tuning, BlockConsumer& consumer, bool atCut) {
  if (consumer.cutRule() == nullptr || sectionThreads(tuning) < 2)
    return readAhead(fd, tuning, consumer);
  StreamPieces pieces(consumer, tuning, atCut);
  const int err = readAhead(fd, tuning, pieces, pieces.backlog());
  pieces.finish();
  return err;
}

}  // namespace netsift
