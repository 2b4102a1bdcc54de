// Helpers for the input tests: a consumer that records what it was given, a
// pipe that captures messages, and filler bytes. (The temporary directory is
// the shared one, support/temp_dir.h.)
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/block_consumer.h"
#include "gtest/gtest.h"
#include "support/junk.h"
#include "support/temp_dir.h"

namespace netsift::testing {

// Words of a few letters, some runs without a space far longer than a
// piece, so that windows find cuts and miss them.
inline std::string words(std::size_t size, std::uint32_t seed) {
  std::string text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = (seed >> 16) % 7 == 0 ? 40 + (seed >> 8) % 60 : 1 + (seed >> 8) % 6;
    for (std::size_t i = 0; i < length; ++i)
      text.push_back(static_cast<char>('a' + (i + seed) % 26));
    text.push_back((seed >> 4) % 9 == 0 ? '\n' : ' ');
  }
  text.resize(size);
  return text;
}

// Keeps every byte it was handed, and counts the pauses it was told of.
class RecordingConsumer : public BlockConsumer {
 public:
  void consume(std::string_view bytes) override {
    kept.append(bytes);
    largestBlock = std::max(largestBlock, bytes.size());
  }
  void idle() override { ++idles; }

  std::string kept;
  std::size_t largestBlock = 0;
  int idles = 0;
};

// A RecordingConsumer that also takes files in pieces: each piece is a
// consumer of the same kind, and join() appends what it kept, notes where
// in `kept` a piece that held bytes began, and leaves the piece as new.
// Bytes consumed here (a stretch read in order) note where they began
// too. Checks that every piece was ended before it was joined,
// that joins come on the thread that made the consumer, and counts the
// piece consumers made.
class PieceRecordingConsumer : public RecordingConsumer {
 public:
  // Cuts after a space or a line break, unless another rule is given.
  explicit PieceRecordingConsumer(CutRule rule = isSpace) : rule_(rule) {}
  static bool isSpace(char c) { return c == ' ' || c == '\n'; }

  void consume(std::string_view bytes) override {
    if (afterJoin_) streamed.push_back(kept.size());
    afterJoin_ = false;
    RecordingConsumer::consume(bytes);
  }

  CutRule cutRule() const override { return rule_; }
  std::unique_ptr<BlockConsumer> piece() override {
    ++piecesMade;
    return std::make_unique<PieceRecordingConsumer>(rule_);
  }
  void endPiece() override { ++ends; }
  void join(BlockConsumer& piece) override {
    auto& s = static_cast<PieceRecordingConsumer&>(piece);
    EXPECT_EQ(s.ends, 1) << "a piece is ended once, before it is joined";
    EXPECT_EQ(std::this_thread::get_id(), owner_);
    if (!s.kept.empty()) joins.push_back(kept.size());
    afterJoin_ = true;
    kept.append(s.kept);
    largestBlock = std::max(largestBlock, s.largestBlock);
    s.kept.clear();
    s.ends = 0;
  }

  int piecesMade = 0;
  int ends = 0;
  std::vector<std::size_t> joins;  // where each joined piece with bytes began in `kept`
  // Where each run of bytes consumed here began in `kept`: one at the
  // start, one after a join.
  std::vector<std::size_t> streamed;

 private:
  bool afterJoin_ = true;
  CutRule rule_;
  std::thread::id owner_ = std::this_thread::get_id();
};

// A pipe whose write end serves as the error descriptor; take() returns
// what was written. Holds up to a pipe's capacity, plenty for messages.
class ErrorPipe {
 public:
  ErrorPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << errno;
    read_ = fds[0];
    write_ = fds[1];
  }
  ~ErrorPipe() {
    closeWriteEnd();
    ::close(read_);
  }
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

  int fd() const { return write_; }
  std::string take() {
    closeWriteEnd();
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(read_, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return text;
      }
    }
  }

 private:
  void closeWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  int read_ = -1;
  int write_ = -1;
};

}  // namespace netsift::testing
