#include "base/os/write_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "support/junk.h"

namespace netsift {
namespace {

// Leaves SIGPIPE ignored for the scope, so a write to a pipe without a
// reader fails with EPIPE instead of ending the test.
class IgnoringBrokenPipes {
 public:
  IgnoringBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoringBrokenPipes() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoringBrokenPipes(const IgnoringBrokenPipes&) = delete;
  IgnoringBrokenPipes& operator=(const IgnoringBrokenPipes&) = delete;

 private:
  struct sigaction previous_ {};
};

TEST(WriteFd, ReportsWhyAWriteFailed) {
  IgnoringBrokenPipes ignoring;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  EXPECT_EQ(writeFd(fds[1], "reader gone\n"), EPIPE);
  ::close(fds[1]);
  EXPECT_EQ(writeFd(-1, "x"), EBADF);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(writeFd(full, "x"), ENOSPC);
  if (full >= 0) ::close(full);
  // Nothing to write is no write at all, so even a bad descriptor is fine.
  EXPECT_EQ(writeFd(-1, ""), 0);
}

TEST(WriteFd, WaitsForAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // Several times what the pipe holds, read only after a pause, so the
  // writer meets EAGAIN many times over.
  const std::string bytes = testing::junk(std::size_t{1} << 20, 7);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  });
  EXPECT_EQ(writeFd(fds[1], bytes), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

TEST(WriteMessage, DropsWhatCannotBeWritten) {
  IgnoringBrokenPipes ignoring;
  writeMessage(-1, "nowhere to go\n");  // returns, neither hangs nor crashes
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  writeMessage(fds[1], "reader gone\n");
  ::close(fds[1]);
}

}  // namespace
}  // namespace netsift
