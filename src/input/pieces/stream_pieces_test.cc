#include "input/pieces/stream_pieces.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "gtest/gtest.h"
#include "input/input_test_util.h"

namespace netsift {
namespace {

using testing::PieceRecordingConsumer;
using testing::words;

bool isSpace(char c) { return PieceRecordingConsumer::isSpace(c); }

// Writes `content` into `fd` in writes of 1 to `largest` bytes, with a
// pause now and then, then closes it.
void writeInBits(int fd, const std::string& content, std::size_t largest) {
  std::uint32_t state = 3;
  for (std::size_t at = 0; at < content.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>(1 + (state >> 8) % largest, content.size() - at);
    const ssize_t n = ::write(fd, content.data() + at, size);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
    if ((state >> 4) % 13 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::close(fd);
}

ReadTuning tiny(std::size_t threads, std::size_t pieceSize, std::size_t cutWindow) {
  ReadTuning t;
  t.threads = threads;
  t.pieceSize = pieceSize;
  t.cutWindow = cutWindow;
  t.blockSize = 5;
  t.readAheadBlockSize = 7;
  t.piecesFromBacklog = 0;
  return t;
}

// Reads `content` through readStream() from a pipe written as writeInBits()
// does; returns readStream()'s result.
int readFromPipe(const std::string& content, const ReadTuning& t, BlockConsumer& consumer,
                 std::size_t largest = 40, bool atCut = true) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer(writeInBits, fds[1], std::cref(content), largest);
  int err = -1;
  try {
    err = readStream(fds[0], t, consumer, atCut);
  } catch (...) {
    char rest[4096];
    while (::read(fds[0], rest, sizeof rest) > 0) {
    }
    writer.join();
    ::close(fds[0]);
    throw;
  }
  writer.join();
  ::close(fds[0]);
  return err;
}

// Reads `content`, written whole into a pipe that is then closed, through
// readStream(): the stream never pauses, so which bytes go to pieces does
// not depend on how the writer and the reader happen to take turns.
int readFromFilledPipe(const std::string& content, const ReadTuning& t, BlockConsumer& consumer) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_LE(content.size(), static_cast<std::size_t>(::fcntl(fds[1], F_GETPIPE_SZ)));
  EXPECT_EQ(::write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fds[1]);
  struct CloseRead {
    int fd;
    ~CloseRead() { ::close(fd); }
  } closeRead{fds[0]};
  return readStream(fds[0], t, consumer, true);
}

// Whatever the sizes and threads, the pieces joined and the bytes consumed
// in order are the stream, in order; every joined piece starts right after
// a cut byte and holds at most a piece's bytes; no more piece consumers are
// made than the pieces in hand at once. Also where the stream goes from
// pieces to bytes consumed as they come and back, as the reader gets ahead
// of the consumer or falls behind it (a backlog of 1 block or 2 is reached
// and left often).
TEST(StreamPieces, JoinedPiecesAreTheStreamInOrder) {
  const std::string content = words(6000, 5);
  std::size_t run = 0;
  for (std::size_t threads : {2, 3, 7}) {
    for (std::size_t pieceSize : {1, 2, 9, 64, 1000}) {
      for (std::size_t cutWindow : {1, 8, 5000}) {
        ReadTuning t = tiny(threads, pieceSize, cutWindow);
        t.piecesPerThread = 1 + pieceSize % 3;
        t.piecesFromBacklog = run++ % 3;
        PieceRecordingConsumer consumer;
        ASSERT_EQ(readFromPipe(content, t, consumer, 3 * pieceSize + 10), 0);
        const std::string where = "threads " + std::to_string(threads) + ", piece " +
                                  std::to_string(pieceSize) + ", window " +
                                  std::to_string(cutWindow) + ", backlog " +
                                  std::to_string(t.piecesFromBacklog);
        ASSERT_TRUE(consumer.kept == content) << where;
        EXPECT_LE(consumer.piecesMade, static_cast<int>(t.piecesPerThread * threads)) << where;
        // A window of a few bytes in a piece of several words holds a cut.
        if (pieceSize >= 9 && cutWindow >= 8 && t.piecesFromBacklog == 0) {
          EXPECT_FALSE(consumer.joins.empty()) << where << ": read in pieces";
        }
        for (std::size_t k = 0; k < consumer.joins.size(); ++k) {
          const std::size_t start = consumer.joins[k];
          ASSERT_TRUE(start == 0 || isSpace(content[start - 1])) << where << ", piece " << k;
        }
      }
    }
  }
}

// A stream that does not start after a cut is consumed in order up to its
// first cut byte; a stretch with no cut byte longer than a piece is
// consumed in order, as it comes, never held in a piece.
TEST(StreamPieces, StretchesWithoutACutAreConsumedInOrder) {
  const std::string stretch(5000, 'x');
  const std::string content = "ab" + stretch + " c d e f g " + stretch + " h i j k l m n";
  for (bool atCut : {true, false}) {
    PieceRecordingConsumer consumer;
    ASSERT_EQ(readFromPipe(content, tiny(3, 4, 4), consumer, 300, atCut), 0);
    EXPECT_EQ(consumer.kept, content);
    EXPECT_LE(consumer.largestBlock, 300u) << "a stretch is passed on as it comes";
    for (const std::size_t start : consumer.joins) {
      EXPECT_TRUE(isSpace(content[start - 1])) << start;
      EXPECT_TRUE(start > 2 + stretch.size()) << "nothing before the first cut is a piece";
    }
  }
}

// A stream shorter than a piece starts no thread but its reader.
TEST(StreamPieces, AShortStreamStartsNoHelper) {
  ReadTuning t;
  t.threads = 4;
  const std::string content = words(100000, 9);
  PieceRecordingConsumer consumer;
  const std::size_t before = threadsStarted();
  ASSERT_EQ(readFromPipe(content, t, consumer, 5000), 0);
  EXPECT_EQ(threadsStarted() - before, 1u);
  EXPECT_EQ(consumer.kept, content);
  EXPECT_EQ(consumer.piecesMade, 0);
}

// A consumer that keeps up with the stream has its bytes as they come, with
// no piece and no helper: the writer writes a little every millisecond, so
// the reader is never blocks ahead. One that falls far behind (it takes a
// few milliseconds for each block, the stream being written at once) has
// the rest of the stream cut into pieces. The stalls are long beside a
// thread's wake-up on a busy machine or a sanitizer's build, so that the
// time between blocks does not hide that the consumer is behind.
TEST(StreamPieces, PiecesOnlyWhenTheConsumerFallsBehind) {
  ReadTuning t = tiny(4, 64, 16);
  t.readAheadBlocks = 16;
  t.readAheadBlockSize = 4096;
  t.piecesFromBacklog = 8;
  const std::string content = words(20000, 6);
  {
    PieceRecordingConsumer consumer;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
      for (std::size_t at = 0; at < content.size(); at += 100) {
        (void)!::write(fds[1], content.data() + at,
                       std::min<std::size_t>(100, content.size() - at));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fds[1]);
    });
    const std::size_t before = threadsStarted();
    EXPECT_EQ(readStream(fds[0], t, consumer, true), 0);
    const std::size_t started = threadsStarted() - before;
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(consumer.kept, content);
    EXPECT_EQ(consumer.piecesMade, 0);
    EXPECT_EQ(started, 1u) << "the reader only";
  }
  {
    class Slow : public PieceRecordingConsumer {
     public:
      void consume(std::string_view bytes) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        PieceRecordingConsumer::consume(bytes);
      }
    };
    Slow consumer;
    t.readAheadBlockSize = 256;
    t.piecesFromBacklog = 4;
    ASSERT_EQ(readFromFilledPipe(content, t, consumer), 0);
    EXPECT_EQ(consumer.kept, content);
    EXPECT_FALSE(consumer.joins.empty());
    for (const std::size_t start : consumer.joins)
      EXPECT_TRUE(start == 0 || isSpace(content[start - 1])) << start;
  }
}

// A consumer that fell behind at the start (it takes 5 ms for each of its
// first blocks while the stream comes at once) has its bytes as they come
// again once the stream comes slower than the pieces are scanned and
// joined: the last part of the stream, written a little every millisecond,
// is consumed in place, not joined.
TEST(StreamPieces, BackToBlocksAsTheyComeWhenTheStreamSlows) {
  class StallsOnce : public PieceRecordingConsumer {
   public:
    void consume(std::string_view bytes) override {
      if (++blocks <= 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      PieceRecordingConsumer::consume(bytes);
    }
    int blocks = 0;
  };
  ReadTuning t = tiny(4, 1024, 64);
  t.readAheadBlocks = 16;
  t.readAheadBlockSize = 4096;
  t.piecesFromBacklog = 4;
  const std::string fast = words(200000, 7);
  const std::string slow = words(60000, 8);
  StallsOnce consumer;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  std::thread writer([&] {
    (void)!::write(fds[1], fast.data(), fast.size());
    for (std::size_t at = 0; at < slow.size(); at += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      (void)!::write(fds[1], slow.data() + at, std::min<std::size_t>(100, slow.size() - at));
    }
    ::close(fds[1]);
  });
  EXPECT_EQ(readStream(fds[0], t, consumer, true), 0);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(consumer.kept, fast + slow);
  ASSERT_FALSE(consumer.joins.empty()) << "the stall put the stream into pieces";
  EXPECT_LT(consumer.joins.back(), fast.size() + slow.size() / 2);
}

// When the stream pauses, every byte that came before has been joined or
// consumed by the time the consumer is told idle(): the writer writes a
// first part and writes on only once an idle() has seen all of it.
TEST(StreamPieces, APauseHandsOnEveryByteBeforeIdle) {
  class Watching : public PieceRecordingConsumer {
   public:
    void idle() override {
      PieceRecordingConsumer::idle();
      if (kept.size() == wanted) seen = true;
    }
    std::size_t wanted = 0;
    std::atomic<bool> seen{false};
  };
  const std::string first = words(3000, 2) + "ab";  // ends inside a word
  const std::string second = "cd " + words(3000, 4);
  for (std::size_t threads : {2, 5}) {
    Watching consumer;
    consumer.wanted = first.size();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
      (void)!::write(fds[1], first.data(), first.size());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!consumer.seen && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      (void)!::write(fds[1], second.data(), second.size());
      ::close(fds[1]);
    });
    EXPECT_EQ(readStream(fds[0], tiny(threads, 16, 16), consumer, true), 0);
    writer.join();
    ::close(fds[0]);
    EXPECT_TRUE(consumer.seen) << "threads " << threads;
    EXPECT_EQ(consumer.kept, first + second);
  }
}

// Running out of memory in a piece has the pieces before it joined and its
// bytes and all after consumed in order; any other exception reaches the
// caller.
TEST(StreamPieces, AnExceptionInAPiece) {
  class Throwing : public PieceRecordingConsumer {
   public:
    Throwing(bool outOfMemory, bool isTop) : outOfMemory_(outOfMemory), isTop_(isTop) {}
    std::unique_ptr<BlockConsumer> piece() override {
      ++piecesMade;
      return std::make_unique<Throwing>(outOfMemory_, false);
    }
    void consume(std::string_view bytes) override {
      if (!isTop_ && bytes.find('X') != std::string_view::npos) {
        if (outOfMemory_) throw std::bad_alloc();
        throw std::runtime_error("consumer failed");
      }
      PieceRecordingConsumer::consume(bytes);
    }

   private:
    bool outOfMemory_, isTop_;
  };
  std::string content = words(4000, 3);
  content[2500] = 'X';
  for (std::size_t threads : {2, 4}) {
    Throwing outOfMemory(true, true);
    EXPECT_EQ(readFromFilledPipe(content, tiny(threads, 50, 50), outOfMemory), 0);
    EXPECT_EQ(outOfMemory.kept, content);
    ASSERT_FALSE(outOfMemory.joins.empty());
    EXPECT_LT(outOfMemory.joins.back(), 2500u);

    Throwing failing(false, true);
    EXPECT_THROW(readFromFilledPipe(content, tiny(threads, 50, 50), failing), std::runtime_error);
    EXPECT_EQ(failing.kept, content.substr(0, failing.kept.size()));
    EXPECT_LT(failing.kept.size(), 2500u);
  }
}

// Memory that runs out in a step on the calling thread while pieces are in
// hand (the bytes of the last piece, consumed in order at the end of the
// stream, say) lets the pieces go and reads on in one pass, where the
// consumer may take the bytes again; where it may not, the shortage
// reaches the caller. The consumer runs out once, in its first consume()
// after a join, having taken nothing of those bytes.
TEST(StreamPieces, OutOfMemoryInOrderWhilePiecesAreInHand) {
  class RunsOutOnce : public PieceRecordingConsumer {
   public:
    explicit RunsOutOnce(bool mayReadAgain) : mayReadAgain_(mayReadAgain) {}
    void consume(std::string_view bytes) override {
      if (!joins.empty() && !ranOut) {
        ranOut = true;
        throw std::bad_alloc();
      }
      PieceRecordingConsumer::consume(bytes);
    }
    bool piecesMayBeReadAgain() const override { return mayReadAgain_; }
    bool ranOut = false;

   private:
    bool mayReadAgain_;
  };
  const std::string content = words(4000, 5);
  for (std::size_t threads : {2, 4}) {
    RunsOutOnce again(true);
    EXPECT_EQ(readFromFilledPipe(content, tiny(threads, 50, 50), again), 0);
    EXPECT_TRUE(again.ranOut) << "threads " << threads;
    EXPECT_EQ(again.kept, content) << "threads " << threads;

    RunsOutOnce once(false);
    EXPECT_THROW(readFromFilledPipe(content, tiny(threads, 50, 50), once), std::bad_alloc);
  }
}

}  // namespace
}  // namespace netsift
