#include "input/sections.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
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

// What a piece in hand may take, as a multiple of its bytes: the bytes, its
// entries (640 KiB for a 512 KiB piece), what the consumer makes of them
// (-u: 16 bytes a line, a megabyte for a piece of addresses alone) and its
// share of its thread's scratch, with a margin.
constexpr std::size_t kPieceFootprint = 6;

// Under an address-space limit (RLIMIT_AS, ulimit -v), the threads whose
// stacks and pieces in hand (kPieceFootprint times their bytes) fit a
// quarter of it; at least 1. The rest is what one pass needs whatever the
// threads (the sets, the output, the reader): pieces then never take the
// room that pass needs, and a larger limit leaves it more room, never less,
// so that a limit that fits a run is not failed at a larger one.
std::size_t threadsForAddressSpace(const ReadTuning& tuning) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  const std::uint64_t perThread =
      kThreadStackSize + std::uint64_t{std::max<std::size_t>(tuning.piecesPerThread, 1)} *
                             sectionPieceSize(tuning) * kPieceFootprint;
  const std::uint64_t threads = static_cast<std::uint64_t>(limit.rlim_cur) / 4 / perThread;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, kMaxDefaultThreads));
}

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

// The bytes of `fd` from `from` to its end, in order, into `consumer`: 0
// with the offset reached in `*end`, or the errno of the read that failed,
// `*end` then being where the bytes consumed end.
// `buffer`, of tuning.blockSize bytes, is made here if null.
int readInOrder(int fd, std::uint64_t from, BlockConsumer& consumer, const ReadTuning& tuning,
                const ReadSeams& seams, std::uint64_t* end, char* buffer = nullptr) {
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

Boundary PieceReader::findBoundary(std::size_t k, char* scratch) {
  const std::uint64_t at = nominal(k);
  // Past what offsets can say, the file has surely ended.
  if (at == kNoEnd) return {Boundary::kPastEnd, 0};
  const std::size_t window = std::max<std::size_t>(tuning_.cutWindow, 1);
  std::unique_ptr<char[]> own;
  if (window > tuning_.blockSize) {
    own = std::make_unique_for_overwrite<char[]>(window);
    scratch = own.get();
  }
  const ssize_t n = preadRetrying(seams_, fd_, scratch, window, at);
  if (n == 0) return {Boundary::kPastEnd, 0};
  // A window that cannot be read holds no cut.
  if (n < 0 || isCut_ == nullptr) return {Boundary::kNone, 0};
  const char* found = std::find_if(scratch, scratch + n, isCut_);
  if (found == scratch + n) return {Boundary::kNone, 0};
  return {Boundary::kAt, at + static_cast<std::uint64_t>(found - scratch) + 1};
}

Boundary PieceReader::knownBoundary(std::size_t k) const {
  if (k >= noCutFrom_ && k < noCutTo_) return {Boundary::kNone, 0};
  if (k == stretchEndAt_) return stretchEnd_;
  if (k >= windowBase_ && k - windowBase_ < windows_.size()) return windows_[k - windowBase_];
  return {};
}

Boundary PieceReader::boundary(std::size_t k, char* scratch, bool inStretch) {
  {
    const std::lock_guard<std::mutex> lock(boundaryMutex_);
    const Boundary known = knownBoundary(k);
    if (known.kind != Boundary::kUnknown) {
      if (inStretch && known.kind == Boundary::kNone) noCutTo_ = k + 1;
      return known;
    }
  }
  const Boundary found = findBoundary(k, scratch);
  const std::lock_guard<std::mutex> lock(boundaryMutex_);
  // The first to read a window decides for both pieces it bounds.
  const Boundary known = knownBoundary(k);
  if (known.kind != Boundary::kUnknown) {
    if (inStretch && known.kind == Boundary::kNone) noCutTo_ = k + 1;
    return known;
  }
  if (inStretch) {
    // The stretch's windows come in order, each right after the range.
    if (found.kind == Boundary::kNone) {
      noCutTo_ = k + 1;
    } else {
      stretchEndAt_ = k;
      stretchEnd_ = found;
    }
  } else if (k >= windowBase_) {
    if (k - windowBase_ >= windows_.size()) windows_.resize(k - windowBase_ + 1);
    windows_[k - windowBase_] = found;
  }
  return found;
}

void PieceReader::forgetJoinedWindows() {
  for (; windowBase_ < joined_; ++windowBase_) {
    if (!windows_.empty()) windows_.pop_front();
  }
}

bool PieceReader::readBytes(Piece& piece, BlockConsumer& into, std::uint64_t to, char* buffer) {
  std::uint64_t& at = piece.reached;
  while (at < to) {
    if (stop_.load(std::memory_order_relaxed)) return false;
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

void PieceReader::readPiece(std::size_t k, char* buffer) {
  Piece& piece = ring_[k % ring_.size()];
  try {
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
    if (!piece.hasStart) return;
    // This piece runs up to the next piece that has a start. One that
    // reaches past span_ windows is left to the joining thread, which
    // reads it in order straight into the consumer: its entries are not
    // held until it ends.
    std::uint64_t to = kNoEnd;
    for (std::size_t j = k + 1;; ++j) {
      if (j - k > span_) {
        piece.inOrder = true;
        return;
      }
      const Boundary b = boundary(j, buffer);
      if (b.kind == Boundary::kNone) continue;
      if (b.kind == Boundary::kAt) to = b.offset;
      break;
    }
    // Where the next piece starts here too, this one is empty.
    piece.hasStart = to > piece.start;
    if (piece.hasStart) {
      readBytes(piece, *piece.consumer, to, buffer);
      piece.consumer->endSection();
    }
  } catch (...) {
    piece.exception = std::current_exception();
  }
}

bool PieceReader::readStretch(std::size_t k, Piece& piece, BlockConsumer& consumer, char* buffer) {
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
      if (!readBytes(piece, consumer, nominal(j), buffer)) return true;
      const Boundary b = boundary(j, buffer, true);
      if (b.kind == Boundary::kNone) continue;
      readBytes(piece, consumer, b.kind == Boundary::kAt ? b.offset : kNoEnd, buffer);
      return true;
    }
  } catch (const std::bad_alloc&) {
    return false;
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

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Piece& head = ring_[joined_ % ring_.size()];
    if (joined_ < next_ && head.done) {
      lock.unlock();
      // Wherever memory runs out, the pieces in hand are let go and the rest
      // is read in one pass from where the consumer's bytes end, as long as
      // the consumer stands as it did there: a piece's failure and a join
      // that throws std::bad_alloc change nothing of it (input.h). A
      // consumer whose pieces act before their join cannot go back.
      if (head.exception) {
        lock.lock();
        stopAll(lock);
        if (!mayReadAgain_ || !isOutOfMemory(head.exception))
          std::rethrow_exception(head.exception);
        return fallBack(lock, head.start, consumer, buffer.get(), end);
      }
      if (head.inOrder) {
        // All before it are joined, so the consumer takes its bytes as a
        // read in order would.
        if (!readStretch(joined_, head, consumer, buffer.get())) {
          lock.lock();
          if (!mayReadAgain_) throw std::bad_alloc();
          return fallBack(lock, head.reached, consumer, buffer.get(), end);
        }
        *end = head.reached;
      } else if (head.hasStart) {
        try {
          consumer.join(*head.consumer);
        } catch (const std::bad_alloc&) {
          lock.lock();
          if (!mayReadAgain_) throw;
          return fallBack(lock, head.start, consumer, buffer.get(), end);
        }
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
      {
        const std::lock_guard<std::mutex> windowsLock(boundaryMutex_);
        forgetJoinedWindows();
      }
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

bool isOutOfMemory(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::size_t sectionThreads(const ReadTuning& tuning) {
  if (tuning.threads != 0) return tuning.threads;
  return std::min(defaultComputeThreads(kMaxDefaultThreads), threadsForAddressSpace(tuning));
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
  std::unique_ptr<PieceReader> reader;
  try {
    reader = std::make_unique<PieceReader>(fd, from, std::move(pool), consumer, tuning, seams);
  } catch (const std::bad_alloc&) {
    // No ring for the pieces: the consumers from the pool are gone with it.
    return readInOrder(fd, from, consumer, tuning, seams, end);
  }
  return reader->run(consumer, threads, end);
}

}  // namespace netsift
