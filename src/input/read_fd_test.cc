#include "input/read_fd.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "input/input_test_util.h"
#include "input/read_ahead.h"
#include "input/read_whole.h"

namespace netsift {
namespace {

using testing::ErrorPipe;
using testing::RecordingConsumer;

// A descriptor that yields "hello world" and then fails with ECONNRESET: the
// peer of a connected socket pair that closed with data of its own unread.
int failingPartWay() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_EQ(::write(sv[0], "hello world", 11), 11);
  EXPECT_EQ(::write(sv[1], "x", 1), 1);  // left unread: closing resets the pair
  ::close(sv[0]);
  return sv[1];
}

// A pipe holding `content`, its write end closed.
int pipeWith(std::string_view content) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(ReadFd, FailurePartWayHandsOnWhatCameBefore) {
  int fd = failingPartWay();
  char buffer[4];
  RecordingConsumer consumer;
  EXPECT_EQ(readFd(fd, buffer, consumer), ECONNRESET);
  EXPECT_EQ(consumer.kept, "hello world");
  EXPECT_LE(consumer.largestBlock, sizeof buffer);
  ::close(fd);
}

TEST(ReadFd, EmptyBufferIsRefusedNotTakenForTheEnd) {
  int fd = pipeWith("data");
  RecordingConsumer consumer;
  EXPECT_EQ(readFd(fd, std::span<char>(), consumer), EINVAL);
  EXPECT_EQ(consumer.kept, "");
  ::close(fd);
}

// A non-blocking pipe with nothing in it yet is waited for, not taken for
// the end or a failure, by the reader in order and the reader ahead alike.
TEST(Readers, ANonBlockingPipeIsWaitedFor) {
  struct Reader {
    std::string_view name;
    int (*read)(int fd, BlockConsumer& consumer);
  };
  const Reader readers[] = {
      {"readFd",
       [](int fd, BlockConsumer& consumer) {
         char buffer[64];
         return readFd(fd, buffer, consumer);
       }},
      {"readAhead",
       [](int fd, BlockConsumer& consumer) {
         ReadTuning t;
         t.readAheadBlocks = 4;
         t.readAheadBlockSize = 64;
         return readAhead(fd, t, consumer);
       }},
  };
  for (const Reader& reader : readers) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(::write(fds[1], "late", 4), 4);
      ::close(fds[1]);
    });
    RecordingConsumer consumer;
    EXPECT_EQ(reader.read(fds[0], consumer), 0) << reader.name;
    writer.join();
    EXPECT_EQ(consumer.kept, "late") << reader.name;
    ::close(fds[0]);
  }
}

TEST(ReadFd, InterruptedReadIsRetried) {
  struct sigaction onSignal {};
  onSignal.sa_handler = [](int) {};
  sigemptyset(&onSignal.sa_mask);
  onSignal.sa_flags = 0;  // no SA_RESTART: a blocked read fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &onSignal, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pthread_t reader = ::pthread_self();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(fds[1], "after", 5), 5);
    ::close(fds[1]);
  });
  char buffer[64];
  RecordingConsumer consumer;
  EXPECT_EQ(readFd(fds[0], buffer, consumer), 0);
  writer.join();
  EXPECT_EQ(consumer.kept, "after");
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// What came before the failure stays, and ends as at a line break.
TEST(ReadListedFd, FileThatFailsPartWayKeepsWhatCameBefore) {
  RecordingConsumer consumer;
  consumer.consume("earlier\n");  // a file taken in before this one
  ErrorPipe errors;
  int fd = failingPartWay();
  char buffer[4];
  EXPECT_FALSE(
      readListedFd({ReadTuning{}, ReadSeams{}, buffer, consumer, errors.fd()}, fd, "feed", true));
  ::close(fd);
  EXPECT_EQ(consumer.kept, "earlier\nhello world\n");
  EXPECT_EQ(errors.take(), "Error reading file feed: read feed: connection reset by peer\n");
}

TEST(ReadListedFd, FileReadToItsEndGetsALineBreak) {
  RecordingConsumer consumer;
  consumer.consume("earlier\n");
  ErrorPipe errors;
  int fd = pipeWith("abc");
  char buffer[2];
  EXPECT_TRUE(
      readListedFd({ReadTuning{}, ReadSeams{}, buffer, consumer, errors.fd()}, fd, "feed", true));
  ::close(fd);
  EXPECT_EQ(consumer.kept, "earlier\nabc\n");
  EXPECT_EQ(errors.take(), "");
}

}  // namespace
}  // namespace netsift
