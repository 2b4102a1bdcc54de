#include "cli/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace netsift {
namespace {

std::string drain(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

// Pieces smaller and larger than a buffer of `bufferSize` bytes, empty
// ones among them, go out whole and in order.
void expectPiecesInOrder(std::size_t bufferSize) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string expected;
  {
    OutputBuffer out(fds[1], bufferSize);
    for (std::string piece : {"ab", "cdefg", "0123456789abcdef", "h", "", "ijklmnop"}) {
      ASSERT_TRUE(out.append(piece));
      expected += piece;
    }
    ASSERT_TRUE(out.flush());
  }
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), expected);
  close(fds[0]);
}

TEST(OutputBuffer, KeepsOrderAcrossSmallAndOversizedPieces) { expectPiecesInOrder(8); }

// Closes the descriptor at the end of the test, also on an early return.
struct ScopedFd {
  int fd;
  ~ScopedFd() {
    if (fd >= 0) close(fd);
  }
};

TEST(OutputBuffer, ReportsAFullDevice) {
  const ScopedFd full{open("/dev/full", O_WRONLY | O_CLOEXEC)};
  ASSERT_GE(full.fd, 0);
  OutputBuffer out(full.fd);
  EXPECT_TRUE(out.append("1.2.3.4\n"));  // still buffered
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.append("more"));  // stays failed
}

TEST(OutputBuffer, ReportsAClosedDescriptor) {
  int fd = -1;
  {
    const ScopedFd opened{open("/dev/null", O_WRONLY | O_CLOEXEC)};
    ASSERT_GE(opened.fd, 0);
    fd = opened.fd;
  }  // closed: writes to it now fail
  OutputBuffer out(fd);
  out.append("x");
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(out.error(), EBADF);
}

TEST(OutputBuffer, EmptyFlushWritesNothing) {
  // Nothing to say means no write, so a closed standard output is no error.
  OutputBuffer out(-1);
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(out.error(), 0);
}

// A buffer far larger than memory cannot be had: a smaller one, or none,
// serves instead, and every byte still goes out in order.
TEST(OutputBuffer, WithoutMemoryForTheBufferStillWritesEverything) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers end the process on an allocation this large";
#endif
  expectPiecesInOrder(std::size_t{1} << 46);
}

TEST(ReportOutOfMemory, NamesTheStage) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  reportOutOfMemory(fds[1], "sorting");
  // A stage name too long for the message's buffer is cut, not overrun.
  reportOutOfMemory(fds[1], std::string(500, 'x'));
  close(fds[1]);
  const std::string got = drain(fds[0]);
  close(fds[0]);
  const std::string first = "Error sorting: cannot allocate memory\n";
  ASSERT_GT(got.size(), first.size());
  EXPECT_EQ(got.substr(0, first.size()), first);
  const std::string second = got.substr(first.size());
  EXPECT_EQ(second.substr(0, 7), "Error x");
  EXPECT_EQ(second.substr(second.size() - 25), ": cannot allocate memory\n");
}

}  // namespace
}  // namespace netsift
