#include "base/os/write_fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace netsift {

int waitReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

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
    if (err == EAGAIN || err == EWOULDBLOCK) err = waitReady(fd, POLLOUT);
    if (err != 0) return err;
  }
  return 0;
}

void writeMessage(int fd, std::string_view text) { (void)writeFd(fd, text); }

}  // namespace netsift
