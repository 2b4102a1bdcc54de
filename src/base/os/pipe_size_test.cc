#include "base/os/pipe_size.h"

#include <fcntl.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace netsift {
namespace {

TEST(EnlargePipe, APipeIsMadeToHoldMore) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int before = ::fcntl(fds[0], F_GETPIPE_SZ);
  enlargePipe(fds[0]);
  const int after = ::fcntl(fds[0], F_GETPIPE_SZ);
  EXPECT_GE(after, before);
  // Unprivileged processes may set up to /proc/sys/fs/pipe-max-size, 1 MiB
  // unless lowered.
  if (geteuid() == 0) {
    EXPECT_GE(after, kPipeSize);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  enlargePipe(-1);  // not a pipe: nothing happens
}

}  // namespace
}  // namespace netsift
