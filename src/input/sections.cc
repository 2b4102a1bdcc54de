#include "input/sections.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/cpus.h"
#include "base/thread.h"
#include "input/read_buffer.h"

namespace netsift {
namespace {

// On 15 cores, 12 threads scanned a 256 MiB log 14% faster than 8 with the
// machine otherwise idle and within 3% of 8 with twice as much other work
// running as there are cores; all 15 lost more under load.
constexpr std::size_t kMaxDefaultThreads = 12;

// Pieces of this size hold their entries in one chunk of a list (an entry
// and its line break take at most 8/7 of the bytes it came from), and a few
// per thread, with what a consumer makes of their entries (the keys of -u,
// 28 bytes an entry), stay far below the memory a pass may take.
constexpr std::size_t kDefaultPieceSize = std::size_t{512} << 10;

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

ssize_t systemPread(int fd, char* to, std::size_t size, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  return ::pread(fd, to, size, static_cast<off_t>(offset));
}

// One positional read with EINTR retried: bytes read (0 at end of file), or
// -1 and errno.
ssize_t preadRetrying(const ReadSeams& seams, int fd, char* to, std::size_t size,
                      std::uint64_t offset) {
  const auto read = seams.positionalRead != nullptr ? seams.positionalRead : systemPread;
  for (;;) {
    const ssize_t n = read(fd, to, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool isOutOfMemory(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The bytes of `fd` from `from` to its end, in order, into `consumer`: 0
// with the offset reached in `*end`, or the errno of the read that failed,
// `*end` then being where the bytes consumed end.
int readInOrder(int fd, std::uint64_t from, BlockConsumer& consumer, const ReadTuning& tuning,
                const ReadSeams& seams, std::uint64_t* end) {
  auto buffer = makeReadBuffer(tuning.blockSize);
  *end = from;
  for (;;) {
    const ssize_t n = preadRetrying(seams, fd, buffer.get(), tuning.blockSize, *end);
    if (n < 0) return errno;
    if (n == 0) return 0;
    consumer.consume({buffer.get(), static_cast<std::size_t>(n)});
    *end += static_cast<std::uint64_t>(n);
  }
}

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
  std::uint64_t start = 0;
  std::uint64_t reached = 0;  // the offset its bytes end at
  int error = 0;
  std::exception_ptr exception;
};

class PieceReader {
 public:
  PieceReader(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
              BlockConsumer::CutRule isCut, const ReadTuning& tuning, const ReadSeams& seams)
      : fd_(fd),
        from_(from),
        isCut_(isCut),
        tuning_(tuning),
        seams_(seams),
        pieceSize_(sectionPieceSize(tuning)),
        ring_(pool.size()) {
    for (std::size_t i = 0; i < pool.size(); ++i) ring_[i].consumer = std::move(pool[i]);
  }

  // The whole read: helpers started, pieces read and joined in order.
  int run(BlockConsumer& consumer, std::size_t threads, std::uint64_t* end);

 private:
  // One helper thread's work: pieces taken in turn until stopped.
  void serve();
  // Takes the next piece if one may be taken now; the lock is held.
  bool mayTake() const { return !stopping_ && next_ < limit_ && next_ < joined_ + ring_.size(); }
  // Takes the next piece and reads it, the lock let go meanwhile; mayTake()
  // must hold.
  void takeAndRead(std::unique_lock<std::mutex>& lock, char* buffer);
  // Reads piece k into its slot; the lock is not held.
  void readPiece(std::size_t k, char* buffer);
  void readBytes(Piece& piece, std::uint64_t to, char* buffer);
  // The start of piece k > 0, read from its window once.
  Boundary boundary(std::size_t k);
  Boundary findBoundary(std::size_t k);
  // Tells every helper to stop, at once; the lock is held.
  void tellToStop();
  // tellToStop(), then waits until none is reading.
  void stopAll(std::unique_lock<std::mutex>& lock);

  const int fd_;
  const std::uint64_t from_;
  const BlockConsumer::CutRule isCut_;
  const ReadTuning& tuning_;
  const ReadSeams& seams_;
  const std::uint64_t pieceSize_;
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

  std::mutex boundaryMutex_;
  std::vector<Boundary> boundaries_;  // by piece; [0] unused
};

Boundary PieceReader::findBoundary(std::size_t k) {
  // Past what offsets can say, the file has surely ended.
  if (k > (kNoEnd - from_) / pieceSize_) return {Boundary::kPastEnd, 0};
  const std::uint64_t nominal = from_ + k * pieceSize_;
  const std::size_t window = std::max<std::size_t>(tuning_.cutWindow, 1);
  auto bytes = std::make_unique_for_overwrite<char[]>(window);
  const ssize_t n = preadRetrying(seams_, fd_, bytes.get(), window, nominal);
  if (n == 0) return {Boundary::kPastEnd, 0};
  // A window that cannot be read holds no cut.
  if (n < 0 || isCut_ == nullptr) return {Boundary::kNone, 0};
  const char* found = std::find_if(bytes.get(), bytes.get() + n, isCut_);
  if (found == bytes.get() + n) return {Boundary::kNone, 0};
  return {Boundary::kAt, nominal + static_cast<std::uint64_t>(found - bytes.get()) + 1};
}

Boundary PieceReader::boundary(std::size_t k) {
  {
    const std::lock_guard<std::mutex> lock(boundaryMutex_);
    if (k < boundaries_.size() && boundaries_[k].kind != Boundary::kUnknown) return boundaries_[k];
  }
  const Boundary found = findBoundary(k);
  const std::lock_guard<std::mutex> lock(boundaryMutex_);
  if (k >= boundaries_.size()) boundaries_.resize(k + 1);
  // The first to read a window decides for both pieces it bounds.
  if (boundaries_[k].kind == Boundary::kUnknown) boundaries_[k] = found;
  return boundaries_[k];
}

void PieceReader::readBytes(Piece& piece, std::uint64_t to, char* buffer) {
  std::uint64_t at = piece.start;
  while (at < to && !stop_.load(std::memory_order_relaxed)) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(tuning_.blockSize, to - at));
    const ssize_t n = preadRetrying(seams_, fd_, buffer, want, at);
    if (n < 0) {
      piece.error = errno;
      break;
    }
    if (n == 0) {
      piece.reachedEnd = true;
      break;
    }
    piece.consumer->consume({buffer, static_cast<std::size_t>(n)});
    at += static_cast<std::uint64_t>(n);
  }
  piece.reached = at;
}

void PieceReader::readPiece(std::size_t k, char* buffer) {
  Piece& piece = ring_[k % ring_.size()];
  try {
    if (k == 0) {
      piece.hasStart = true;
      piece.start = from_;
    } else {
      const Boundary b = boundary(k);
      piece.hasStart = b.kind == Boundary::kAt;
      piece.pastEnd = b.kind == Boundary::kPastEnd;
      piece.start = b.offset;
    }
    std::uint64_t to = kNoEnd;
    if (piece.hasStart) {
      // This piece runs up to the next piece that has a start.
      for (std::size_t j = k + 1;; ++j) {
        const Boundary b = boundary(j);
        if (b.kind == Boundary::kNone) continue;
        if (b.kind == Boundary::kAt) to = b.offset;
        break;
      }
      // Where the next piece starts here too, this one is empty.
      piece.hasStart = to > piece.start;
    }
    if (piece.hasStart) {
      readBytes(piece, to, buffer);
      piece.consumer->endSection();
    }
  } catch (...) {
    piece.exception = std::current_exception();
  }
}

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

int PieceReader::run(BlockConsumer& consumer, std::size_t threads, std::uint64_t* end) {
  // However this call ends, no helper outlives it: they are told to stop
  // and joined before the ring they read into goes.
  struct StopAll {
    PieceReader& reader;
    ~StopAll() {
      const std::lock_guard<std::mutex> lock(reader.mutex_);
      reader.tellToStop();
    }
  };
  auto serveThis = [this] { serve(); };
  std::vector<Thread> helpers;
  try {
    helpers.reserve(threads - 1);
  } catch (const std::bad_alloc&) {
    threads = 1;  // the calling thread reads every piece
  }
  const StopAll stopOnExit{*this};
  // Threads that cannot be started leave their pieces to the others.
  for (std::size_t i = 1; i < threads; ++i) {
    Thread helper;
    if (startThread(serveThis, &helper) != 0) break;
    helpers.push_back(std::move(helper));
  }

  auto buffer = makeReadBuffer(tuning_.blockSize);
  *end = from_;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Piece& head = ring_[joined_ % ring_.size()];
    if (joined_ < next_ && head.done) {
      lock.unlock();
      if (head.exception) {
        lock.lock();
        stopAll(lock);
        if (!isOutOfMemory(head.exception)) std::rethrow_exception(head.exception);
        // What the pieces in hand had found did not fit: let it go and read
        // the rest in one pass, which holds one consumer's state.
        const std::uint64_t restart = head.start;
        lock.unlock();
        for (Piece& piece : ring_) piece.consumer.reset();
        return readInOrder(fd_, restart, consumer, tuning_, seams_, end);
      }
      if (head.hasStart) {
        consumer.join(*head.consumer);
        *end = head.reached;
      }
      lock.lock();
      if (head.pastEnd || head.reachedEnd || head.error != 0) {
        stopAll(lock);
        return head.error;
      }
      // The slot is free for a later piece, with the same consumer.
      std::unique_ptr<BlockConsumer> reused = std::move(head.consumer);
      head = Piece();
      head.consumer = std::move(reused);
      ++joined_;
      roomMade_.notify_one();
      continue;
    }
    if (mayTake()) {
      takeAndRead(lock, buffer.get());
      continue;
    }
    pieceDone_.wait(lock);
  }
}

}  // namespace

std::size_t sectionThreads(const ReadTuning& tuning) {
  if (tuning.threads != 0) return tuning.threads;
  return defaultComputeThreads(kMaxDefaultThreads);
}

std::uint64_t sectionPieceSize(const ReadTuning& tuning) {
  return std::max<std::uint64_t>(tuning.sectionSize != 0 ? tuning.sectionSize : kDefaultPieceSize,
                                 1);
}

std::size_t sectionPool(const ReadTuning& tuning) {
  return std::max<std::size_t>(tuning.piecesPerThread, 1) * sectionThreads(tuning);
}

int readSections(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
                 BlockConsumer& consumer, const ReadTuning& tuning, std::uint64_t* end,
                 const ReadSeams& seams) {
  if (pool.empty()) return readInOrder(fd, from, consumer, tuning, seams, end);
  const std::size_t threads = std::min(sectionThreads(tuning), pool.size());
  PieceReader reader(fd, from, std::move(pool), consumer.cutRule(), tuning, seams);
  return reader.run(consumer, threads, end);
}

}  // namespace netsift
