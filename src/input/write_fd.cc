#include "input/write_fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace netsift {
namespace {

// Blocks until `fd` can take more bytes, or has an error or hang-up pending
// that the next write reports. Returns 0, or the errno of a failed poll.
int waitWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int writeFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // `bytes` views the caller's buffer, alive for the whole call.
    // cppcheck-suppress invalidLifetime
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int err = errno;
    if (err == EINTR) continue;
    // A non-blocking pipe or socket that is full: "not yet", not a failure.
    if (err == EAGAIN || err == EWOULDBLOCK) err = waitWritable(fd);
    if (err != 0) return err;
  }
  return 0;
}

void writeMessage(int fd, std::string_view text) { (void)writeFd(fd, text); }

}  // namespace netsift
