#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace netsift {
namespace {

std::string drain(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

TEST(OutputBuffer, KeepsOrderAcrossSmallAndOversizedPieces) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string expected;
  {
    OutputBuffer out(fds[1], 8);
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

TEST(OutputBuffer, ReportsAFullDevice) {
  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  OutputBuffer out(fd);
  EXPECT_TRUE(out.append("1.2.3.4\n"));  // still buffered
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.append("more"));  // stays failed
  close(fd);
}

TEST(OutputBuffer, ReportsAClosedDescriptor) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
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

}  // namespace
}  // namespace netsift
