#include "input/pieces/file_pieces.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "input/input.h"
#include "input/input_test_util.h"

namespace netsift {
namespace {

using testing::ErrorPipe;
using testing::PieceRecordingConsumer;
using testing::TempDir;
using testing::words;

// The cut rule of these tests: a space or a line break.
bool isSpace(char c) { return PieceRecordingConsumer::isSpace(c); }

ReadTuning tiny(std::size_t threads, std::size_t pieceSize, std::size_t cutWindow,
                std::size_t blockSize) {
  ReadTuning t;
  t.piecesMinSize = 0;
  t.threads = threads;
  t.pieceSize = pieceSize;
  t.cutWindow = cutWindow;
  t.blockSize = blockSize;
  return t;
}

int openFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

// ---- where pieces start

// Reads `content` (from offset `from`) through readFilePieces() with `pool`
// piece consumers, as collectInput() would for a file read in pieces.
PieceRecordingConsumer readInPieces(TempDir& dir, const std::string& content, std::uint64_t from,
                                    const ReadTuning& t, std::size_t pool,
                                    std::uint64_t* end = nullptr, int* error = nullptr) {
  const int fd = openFile(dir.write("pieces", content));
  PieceRecordingConsumer consumer;
  std::vector<std::unique_ptr<BlockConsumer>> consumers;
  for (std::size_t i = 0; i < pool; ++i) consumers.push_back(consumer.piece());
  std::uint64_t reached = 0;
  const int err = readFilePieces(fd, from, std::move(consumers), consumer, t, &reached);
  ::close(fd);
  if (end != nullptr) *end = reached;
  if (error != nullptr) *error = err;
  return consumer;
}

TEST(ReadFilePieces, PiecesStartRightAfterACutNearEachNominalOffset) {
  // A piece whose next `span` windows hold no cut is read in order into
  // the consumer itself (`streamed`), once all before it are joined.
  constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::string_view what;
    std::string content;
    std::uint64_t from;
    std::size_t pieceSize, cutWindow, span;
    std::vector<std::size_t> joins;     // in what was kept
    std::vector<std::size_t> streamed;  // likewise
  };
  const Case cases[] = {
      {"a cut in every window", "aaa bbb ccc ddd", 0, 4, 4, 2, {0, 8, 12}, {}},
      {"no cut near a nominal offset: the piece goes on",
       "aaaaaaaa bbbbbbbb",
       0,
       4,
       2,
       kNever,
       {0, 9},
       {}},
      {"no cut anywhere: one piece", "0123456789.0123456789", 0, 3, 5, kNever, {0}, {}},
      {"pieces of one byte", "a b c", 0, 1, 1, 2, {0, 2, 4}, {}},
      {"a window wider than a piece", "a b c d e f", 0, 1, 100, 2, {0, 2, 4, 6, 8, 10}, {}},
      {"a cut as the last byte starts nothing", "aaaa ", 0, 2, 8, 2, {0}, {}},
      {"from an offset", "xx aaa bbb", 3, 2, 4, kNever, {0, 4}, {}},
      {"a piece as large as the file", "aaa bbb", 0, 7, 4, 2, {0}, {}},
      {"an empty file", "", 0, 1, 1, 2, {}, {}},
      // Windows at 4, 8, 12, 16: the piece from 5 finds no cut in two of
      // them, the next at 16.
      {"a piece past its span is read in order", "aaaa bbbbbbbbbbb ccc", 0, 4, 1, 2, {0, 17}, {5}},
      {"the same piece within its span is joined",
       "aaaa bbbbbbbbbbb ccc",
       0,
       4,
       1,
       3,
       {0, 5, 17},
       {}},
      {"a stretch from the first piece on", "0123456789.0123456789", 0, 3, 5, 2, {}, {0}},
      {"no cut near a nominal offset: past the span", "aaaaaaaa bbbbbbbb", 0, 4, 2, 2, {0}, {9}},
      {"pieces after a stretch are joined again",
       "ab " + std::string(41, 'x') + " c d e",
       0,
       2,
       1,
       1,
       {0, 45, 47, 49},
       {3}},
      {"a stretch that runs to the end", "ab cdefghijklmnop", 0, 2, 1, 2, {0}, {3}},
      {"a stretch from an offset", "xx aaaaaaaaaaaa bb", 3, 2, 1, 2, {13}, {0}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (std::size_t threads : {1, 3}) {
      for (std::size_t pool : {1, 2, 7}) {
        std::uint64_t end = 0;
        ReadTuning t = tiny(threads, c.pieceSize, c.cutWindow, 3);
        t.longPieceSpan = c.span;
        const PieceRecordingConsumer got = readInPieces(dir, c.content, c.from, t, pool, &end);
        const std::string where = std::string(c.what) + ", threads " + std::to_string(threads) +
                                  ", pool " + std::to_string(pool);
        EXPECT_EQ(got.kept, c.content.substr(c.from)) << where;
        EXPECT_EQ(got.joins, c.joins) << where;
        EXPECT_EQ(got.streamed, c.streamed) << where;
        EXPECT_EQ(end, c.content.size()) << where;
      }
    }
  }
}

// ---- reading and joining

// Whatever the sizes and threads, the pieces joined in order and the
// stretches read in order are the file, every piece but the first starts
// right after a cut byte, a piece read on a helper is held to its span,
// and no more piece consumers are made than the few in hand at once.
TEST(ReadFilePieces, JoinedPiecesAreTheFileInOrder) {
  TempDir dir;
  const std::string content = words(5000, 7);
  const std::string path = dir.write("words", content);
  for (std::size_t threads : {2, 3, 8}) {
    for (std::size_t pieceSize : {1, 2, 5, 64, 1000}) {
      for (std::size_t cutWindow : {1, 8, 200}) {
        for (std::size_t blockSize : {1, 3, 64}) {
          ReadTuning t = tiny(threads, pieceSize, cutWindow, blockSize);
          t.piecesPerThread = 1 + blockSize % 3;
          PieceRecordingConsumer consumer;
          ASSERT_TRUE(collectInput(path, {}, consumer, -1, t));
          const std::string where =
              "threads " + std::to_string(threads) + ", piece " + std::to_string(pieceSize) +
              ", window " + std::to_string(cutWindow) + ", block " + std::to_string(blockSize);
          ASSERT_TRUE(consumer.kept == content) << where;
          EXPECT_LE(consumer.largestBlock, blockSize) << where;
          EXPECT_EQ(consumer.piecesMade, static_cast<int>(t.piecesPerThread * threads)) << where;
          // Each joined piece and each stretch read in order starts after a
          // cut byte, and a joined piece holds at most longPieceSpan nominal
          // pieces and a window.
          std::vector<std::size_t> starts = consumer.joins;
          starts.insert(starts.end(), consumer.streamed.begin(), consumer.streamed.end());
          std::sort(starts.begin(), starts.end());
          ASSERT_FALSE(starts.empty()) << where;
          EXPECT_EQ(starts[0], 0u) << where;
          for (std::size_t k = 1; k < starts.size(); ++k)
            ASSERT_TRUE(isSpace(content[starts[k] - 1])) << where << ", piece " << k;
          for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t next = k + 1 < starts.size() ? starts[k + 1] : content.size();
            if (std::binary_search(consumer.joins.begin(), consumer.joins.end(), starts[k])) {
              EXPECT_LE(next - starts[k], t.longPieceSpan * pieceSize + cutWindow) << where;
            }
          }
        }
      }
    }
  }
}

TEST(ReadFilePieces, ListedFilesAndSmallFiles) {
  TempDir dir;
  const std::string a = words(3000, 1);
  const std::string b = words(200, 2);
  const std::string pathA = dir.write("a", a);
  const std::string pathB = dir.write("b", b);
  {
    // Each listed file in pieces of its own, each followed by its "\n".
    PieceRecordingConsumer consumer;
    ASSERT_TRUE(collectInput("", {pathA, pathB, pathA}, consumer, -1, tiny(3, 50, 20, 16)));
    EXPECT_TRUE(consumer.kept == a + "\n" + b + "\n" + a + "\n");
    EXPECT_GT(consumer.joins.size(), 3u);
  }
  {
    // Below the size for pieces, a file is read in order; so is one of a
    // single piece, and any file when one thread reads.
    ReadTuning large = tiny(3, 50, 20, 16);
    large.piecesMinSize = 3001;
    const ReadTuning inOrder[] = {large, tiny(3, 3000, 20, 16), tiny(1, 50, 20, 16)};
    for (const ReadTuning& t : inOrder) {
      PieceRecordingConsumer consumer;
      ASSERT_TRUE(collectInput(pathA, {}, consumer, -1, t));
      EXPECT_TRUE(consumer.kept == a);
      EXPECT_EQ(consumer.piecesMade, 0);
    }
  }
  {
    // A consumer that takes no pieces gets the file in order.
    testing::RecordingConsumer consumer;
    ASSERT_TRUE(collectInput(pathA, {}, consumer, -1, tiny(3, 50, 20, 16)));
    EXPECT_TRUE(consumer.kept == a);
  }
}

// Standard input from a regular file is read in pieces from where its
// offset stands, and is left at the end, as reading it in order would.
TEST(ReadFilePieces, StandardInputFromItsOffsetOn) {
  TempDir dir;
  const std::string content = words(4000, 3);
  const int fd = openFile(dir.write("stdin", content));
  ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  PieceRecordingConsumer consumer;
  const bool ok = collectInput("", {}, consumer, -1, tiny(4, 300, 50, 32));
  const off_t after = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fd);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(consumer.kept == content.substr(100));
  EXPECT_GT(consumer.joins.size(), 1u);
  EXPECT_EQ(after, static_cast<off_t>(content.size()));
}

// ---- failures and files that change, through a fake pread

// The file the fake pread serves: `content`, except that reads from
// `endsFrom` up to `endsTo` meet the end of the file (as if it had shrunk
// when they came), and reads that reach into [failFrom[i], failTo[i]) fail
// with errors[i].
struct FakeFile {
  std::string content;
  std::uint64_t endsFrom = UINT64_MAX, endsTo = UINT64_MAX;
  std::vector<std::uint64_t> failFrom, failTo;
  std::vector<int> errors;
};
FakeFile fake;  // set before each read, only read while reading

ssize_t fakePread(int, char* to, std::size_t size, std::uint64_t offset) {
  if (offset >= fake.content.size() || (offset >= fake.endsFrom && offset < fake.endsTo)) return 0;
  size = std::min<std::size_t>(size, fake.content.size() - offset);
  if (offset < fake.endsFrom && offset + size > fake.endsFrom) size = fake.endsFrom - offset;
  for (std::size_t i = 0; i < fake.errors.size(); ++i) {
    if (offset < fake.failTo[i] && offset + size > fake.failFrom[i]) {
      errno = fake.errors[i];
      return -1;
    }
  }
  std::memcpy(to, fake.content.data() + offset, size);
  return static_cast<ssize_t>(size);
}

// The message for `path` failing with EIO.
std::string ioError(const std::string& path) {
  std::string message = "Error reading file ";
  message.append(path).append(": read ").append(path).append(": input/output error\n");
  return message;
}

ReadTuning faked(std::size_t threads) { return tiny(threads, 10, 10, 4); }
constexpr ReadSeams kFakePread{fakePread};

// "aaaaaaaaa " ten times: pieces start at 0, 20, 30, ... 90 (the window
// at 10 holds the cut at 19).
const std::string kTenWords = [] {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "aaaaaaaaa ";
  return s;
}();

// A read that fails ends the file there: what comes before it in file
// order is kept, whichever thread failed first.
TEST(ReadFilePieces, AFailingReadEndsTheFileThere) {
  TempDir dir;
  const std::string path = dir.write("ten", kTenWords);
  for (std::size_t threads : {2, 4, 10}) {
    // The pieces at 50 and 70 fail, the later one at once, the earlier one
    // only after a few blocks: the earlier one's failure ends the file.
    fake = {kTenWords, UINT64_MAX, UINT64_MAX, {58, 70}, {59, 71}, {EIO, ENOSPC}};
    PieceRecordingConsumer consumer;
    ErrorPipe errors;
    EXPECT_FALSE(collectInput(path, {}, consumer, errors.fd(), faked(threads), kFakePread));
    EXPECT_EQ(consumer.kept, kTenWords.substr(0, 58)) << threads;
    EXPECT_EQ(errors.take(), ioError(path)) << threads;
  }
}

TEST(ReadFilePieces, AListedFileFailingPartWayKeepsWhatCameBefore) {
  TempDir dir;
  const std::string failing = dir.write("ten", kTenWords);
  // Read in order: the fake serves only the file read in pieces.
  const std::string good = dir.write("good", "x y\n");
  fake = {kTenWords, UINT64_MAX, UINT64_MAX, {45}, {46}, {EIO}};
  PieceRecordingConsumer consumer;
  consumer.consume("earlier ");
  ErrorPipe errors;
  EXPECT_TRUE(collectInput("", {good, failing, good}, consumer, errors.fd(), faked(3), kFakePread));
  EXPECT_EQ(consumer.kept, "earlier x y\n\n" + kTenWords.substr(0, 44) + "\nx y\n\n");
  EXPECT_EQ(errors.take(), ioError(failing));
}

TEST(ReadFilePieces, AFileThatShrinksOrGrowsGivesAPrefix) {
  TempDir dir;
  const std::string path = dir.write("ten", kTenWords);
  const std::string longer = kTenWords + "bbbbbbbbb ccc";
  struct Case {
    std::string_view what;
    FakeFile file;
    std::string want;
  };
  const Case cases[] = {
      {"shrunk into a middle piece",
       {kTenWords, 55, UINT64_MAX, {}, {}, {}},
       kTenWords.substr(0, 55)},
      {"shrunk to a piece's start",
       {kTenWords, 50, UINT64_MAX, {}, {}, {}},
       kTenWords.substr(0, 50)},
      {"grown: the last piece reads on", {longer, UINT64_MAX, UINT64_MAX, {}, {}, {}}, longer},
      // The piece from 30 meets the end at 45; the one from 60 fails, but
      // reading in order would have stopped before it.
      {"ended before a failing piece",
       {kTenWords, 45, 50, {60}, {61}, {EIO}},
       kTenWords.substr(0, 45)},
  };
  for (const Case& c : cases) {
    for (std::size_t threads : {2, 3, 10}) {
      fake = c.file;
      PieceRecordingConsumer consumer;
      ErrorPipe errors;
      EXPECT_TRUE(collectInput(path, {}, consumer, errors.fd(), faked(threads), kFakePread))
          << c.what;
      EXPECT_EQ(consumer.kept, c.want) << c.what << ", threads " << threads;
      EXPECT_EQ(errors.take(), "") << c.what;
    }
  }
}

// A real file truncated or extended while it is read in many small pieces:
// no crash, and what was read is a prefix of some state of the file.
TEST(ReadFilePieces, ARealFileChangingWhileReadNeverBreaks) {
  TempDir dir;
  const std::string content = words(std::size_t{2} << 20, 11);
  const std::string extra = words(std::size_t{1} << 20, 12);
  for (bool grow : {false, true}) {
    for (int delayMicros : {0, 200, 2000}) {
      const std::string path = dir.write("moving", content);
      std::atomic<bool> started{false};
      std::thread changer([&] {
        while (!started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
        if (grow) {
          const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          EXPECT_EQ(::write(fd, extra.data(), extra.size()), static_cast<ssize_t>(extra.size()));
          ::close(fd);
        } else {
          EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(content.size() / 2)), 0);
        }
      });
      PieceRecordingConsumer consumer;
      started = true;
      const bool ok = collectInput(path, {}, consumer, -1, tiny(4, 64 << 10, 64, 4096));
      changer.join();
      EXPECT_TRUE(ok);
      const std::string whole = grow ? content + extra : content;
      const std::size_t least = grow ? content.size() : content.size() / 2;
      EXPECT_GE(consumer.kept.size(), least) << grow << " " << delayMicros;
      EXPECT_TRUE(whole.compare(0, consumer.kept.size(), consumer.kept) == 0)
          << "grow " << grow << ", delay " << delayMicros << ": not a prefix";
    }
  }
}

// Consumers that throw in chosen places: piece consumers on the bytes of
// the fourth word, the top one (reading on in one pass) on them too, or the
// top one when it joins its second piece. Running out of memory in a piece
// has the pieces before it joined and the rest read in one pass from that
// piece on; any other exception reaches the caller once every thread has
// stopped; so does running out in the pass as well.
TEST(ReadFilePieces, AnExceptionInAPieceOrAJoin) {
  enum class Throws { kNothing, kOutOfMemory, kOther, kInJoin, kOutOfMemoryInJoin };
  class Throwing : public PieceRecordingConsumer {
   public:
    Throwing(Throws inPiece, Throws inTop, bool isTop, bool mayReadAgain = true)
        : inPiece_(inPiece),
          inTop_(inTop),
          throws_(isTop ? inTop : inPiece),
          isTop_(isTop),
          mayReadAgain_(mayReadAgain) {}
    std::unique_ptr<BlockConsumer> piece() override {
      ++piecesMade;
      return std::make_unique<Throwing>(inPiece_, inTop_, false);
    }
    bool piecesMayBeReadAgain() const override { return mayReadAgain_; }
    void consume(std::string_view bytes) override {
      if (bytes.find('X') != std::string_view::npos) {
        if (throws_ == Throws::kOutOfMemory) throw std::bad_alloc();
        if (throws_ == Throws::kOther) throw std::runtime_error("consumer failed");
      }
      PieceRecordingConsumer::consume(bytes);
    }
    void join(BlockConsumer& piece) override {
      // A join that runs out of memory changes nothing (input.h).
      if (isTop_ && throws_ == Throws::kOutOfMemoryInJoin && joins.size() == 1)
        throw std::bad_alloc();
      if (isTop_ && throws_ == Throws::kInJoin && joins.size() == 1)
        throw std::runtime_error("join failed");
      PieceRecordingConsumer::join(piece);
    }

   private:
    Throws inPiece_, inTop_, throws_;
    bool isTop_;
    bool mayReadAgain_;
  };
  struct Case {
    std::string_view what;
    Throws inPiece, inTop;
    std::string_view thrown;  // empty: none
    std::size_t kept;         // bytes of the file kept
    bool mayReadAgain = true;
  };
  const Case cases[] = {
      {"out of memory in a piece: the rest in one pass", Throws::kOutOfMemory, Throws::kNothing, "",
       100},
      {"another failure in a piece", Throws::kOther, Throws::kNothing, "consumer failed", 30},
      {"out of memory in the pass too", Throws::kOutOfMemory, Throws::kOutOfMemory,
       "std::bad_alloc", 34},
      {"a join that fails", Throws::kNothing, Throws::kInJoin, "join failed", 20},
      {"out of memory in a join: the rest in one pass from that piece", Throws::kNothing,
       Throws::kOutOfMemoryInJoin, "", 100},
      {"out of memory in a piece, pieces that act before their join", Throws::kOutOfMemory,
       Throws::kNothing, "std::bad_alloc", 30, false},
      {"out of memory in a join, pieces that act before their join", Throws::kNothing,
       Throws::kOutOfMemoryInJoin, "std::bad_alloc", 20, false},
  };
  std::string content = kTenWords;
  content[34] = 'X';  // in the piece from 30
  TempDir dir;
  const std::string path = dir.write("ten", content);
  for (const Case& c : cases) {
    for (std::size_t threads : {2, 4}) {
      Throwing consumer(c.inPiece, c.inTop, true, c.mayReadAgain);
      std::string thrown;
      try {
        EXPECT_TRUE(collectInput(path, {}, consumer, -1, tiny(threads, 10, 10, 4)));
      } catch (const std::exception& e) {
        thrown = e.what();
      }
      EXPECT_EQ(thrown, c.thrown) << c.what;
      EXPECT_EQ(consumer.kept, content.substr(0, c.kept)) << c.what << ", threads " << threads;
    }
  }
}

// A consumer that runs out of memory while it takes a stretch in order
// (its consume() then changes nothing) has the rest of the file read in one
// pass from the block it did not take; one whose pieces act before their
// join gives up there.
TEST(ReadFilePieces, OutOfMemoryInAStretchReadsOnInOnePass) {
  class FailsOnce : public PieceRecordingConsumer {
   public:
    explicit FailsOnce(bool mayReadAgain) : mayReadAgain_(mayReadAgain) {}
    bool piecesMayBeReadAgain() const override { return mayReadAgain_; }
    void consume(std::string_view bytes) override {
      if (!failed && bytes.find('X') != std::string_view::npos) {
        failed = true;
        throw std::bad_alloc();
      }
      PieceRecordingConsumer::consume(bytes);
    }
    bool failed = false;

   private:
    bool mayReadAgain_;
  };
  std::string content = "ab cd " + std::string(40, 'x') + " ef gh ij";
  content[30] = 'X';
  TempDir dir;
  const std::string path = dir.write("stretch", content);
  for (const bool mayReadAgain : {true, false}) {
    for (std::size_t threads : {2, 3}) {
      ReadTuning t = tiny(threads, 4, 1, 4);
      t.longPieceSpan = 1;
      FailsOnce consumer(mayReadAgain);
      bool outOfMemory = false;
      try {
        EXPECT_TRUE(collectInput(path, {}, consumer, -1, t));
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
      const std::string where = std::string(mayReadAgain ? "may" : "may not") +
                                " read again, threads " + std::to_string(threads);
      EXPECT_TRUE(consumer.failed) << where;
      EXPECT_EQ(outOfMemory, !mayReadAgain) << where;
      if (mayReadAgain) {
        EXPECT_EQ(consumer.kept, content) << where;
      } else {
        EXPECT_LE(consumer.kept.size(), 30u) << where;
        EXPECT_EQ(consumer.kept, content.substr(0, consumer.kept.size())) << where;
      }
    }
  }
}

}  // namespace
}  // namespace netsift
