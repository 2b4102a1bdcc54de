#include "input/read_ahead.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "input/input_test_util.h"

namespace netsift {
namespace {

using testing::RecordingConsumer;

std::string junk(std::size_t size) { return testing::junk(size, 99); }

// Writes `content` into `fd` in pieces of 1 to 5000 bytes, with a pause now
// and then so the reader catches up and waits, then closes it.
void writeSlowly(int fd, const std::string& content) {
  std::size_t at = 0;
  std::uint32_t state = 5;
  while (at < content.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(1 + (state >> 8) % 5000, content.size() - at);
    const ssize_t n = ::write(fd, content.data() + at, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
    if ((state >> 4) % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ::close(fd);
}

ReadTuning ahead(std::size_t blocks, std::size_t blockSize) {
  ReadTuning t;
  t.readAheadBlocks = blocks;
  t.blockSize = blockSize;
  t.readAheadBlockSize = 0;  // as blockSize
  return t;
}

TEST(ReadAhead, APipeIsHandedOnWholeAndInOrder) {
  // More than a pipe holds, but fewer bytes for tiny blocks, which cost a
  // hand-over each.
  for (std::size_t blocks : {0, 1, 2, 3, 8}) {
    for (std::size_t blockSize : {1, 7, 4096, 65536}) {
      const std::string content = blockSize < 100 ? junk(20000) : junk(400000);
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      std::thread writer(writeSlowly, fds[1], std::cref(content));
      RecordingConsumer consumer;
      EXPECT_EQ(readAhead(fds[0], ahead(blocks, blockSize), consumer), 0);
      writer.join();
      ::close(fds[0]);
      EXPECT_TRUE(consumer.kept == content) << blocks << " blocks of " << blockSize;
      EXPECT_LE(consumer.largestBlock, blockSize);
    }
  }
}

// A reader thread reads in blocks of readAheadBlockSize; without one, the
// calling thread reads in blocks of blockSize.
TEST(ReadAhead, TheReaderThreadHasABlockSizeOfItsOwn) {
  const std::string content = junk(400000);
  for (std::size_t blocks : {1, 4}) {
    ReadTuning t = ahead(blocks, 5);
    t.readAheadBlockSize = 4096;
    const std::size_t largest = blocks < 2 ? 5 : 4096;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer(writeSlowly, fds[1], std::cref(content));
    RecordingConsumer consumer;
    EXPECT_EQ(readAhead(fds[0], t, consumer), 0);
    writer.join();
    ::close(fds[0]);
    EXPECT_TRUE(consumer.kept == content) << blocks;
    EXPECT_LE(consumer.largestBlock, largest) << blocks;
    EXPECT_GT(consumer.largestBlock, largest / 2) << blocks;
  }
}

// A socket that yields "hello world" and then fails: the bytes before the
// failure are consumed, then its errno comes back.
TEST(ReadAhead, FailurePartWayHandsOnWhatCameBefore) {
  for (std::size_t blocks : {1, 2, 8}) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(::write(sv[0], "hello world", 11), 11);
    ASSERT_EQ(::write(sv[1], "x", 1), 1);  // left unread: closing resets the pair
    ::close(sv[0]);
    RecordingConsumer consumer;
    EXPECT_EQ(readAhead(sv[1], ahead(blocks, 4), consumer), ECONNRESET) << blocks;
    EXPECT_EQ(consumer.kept, "hello world") << blocks;
    ::close(sv[1]);
  }
}

// A terminal cannot be read without waiting by a flag of the read (the
// reader's first try): the reader waits for it and reads it as any stream,
// to the failure that ends it when its other side is closed.
TEST(ReadAhead, ATerminalIsReadThroughToItsEnd) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const char* name = ::ptsname(master);
  ASSERT_NE(name, nullptr);
  const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
  const std::string content = "10.0.0.1 up\n" + junk(3000);
  std::thread writer([terminal, &content] { writeSlowly(terminal, content); });
  RecordingConsumer consumer;
  const int err = readAhead(master, ahead(4, 512), consumer);
  writer.join();
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(consumer.kept, content);
  ::close(master);
}

TEST(ReadAhead, AZeroBlockSizeIsRefused) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "data", 4), 4);
  RecordingConsumer consumer;
  EXPECT_EQ(readAhead(fds[0], ahead(4, 0), consumer), EINVAL);
  EXPECT_EQ(consumer.kept, "");
  ::close(fds[0]);
  ::close(fds[1]);
}

// The consumer fails while the writer still holds the pipe open and writes
// nothing more: the exception reaches the caller at once, and the reader
// thread, waiting for input that never comes, has been stopped and joined.
TEST(ReadAhead, AConsumerThatThrowsStopsTheReader) {
  class Throwing : public RecordingConsumer {
   public:
    void consume(std::string_view) override { throw std::runtime_error("consumer failed"); }
  };
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "data", 4), 4);
  Throwing consumer;
  EXPECT_THROW(readAhead(fds[0], ahead(4, 64), consumer), std::runtime_error);
  // No reader is left: the bytes written now stay in the pipe. (A reader
  // left running would take them within the pause.)
  ASSERT_EQ(::write(fds[1], "more", 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  char buf[8];
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 4);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace netsift
