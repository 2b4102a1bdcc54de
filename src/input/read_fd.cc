#include "input/read_fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "base/os/error_text.h"
#include "base/os/write_fd.h"

namespace netsift {
namespace {

// One read of at most buffer.size() bytes into `buffer`, EINTR retried and a
// non-blocking descriptor waited for. Returns 0 with the byte count in *got
// (0 at the end of input), else the errno of the failed read.
int readSome(int fd, std::span<char> buffer, std::size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    int err = errno;
    if (err == EINTR) continue;
    // Standard input may be a non-blocking pipe or terminal shared with
    // another process; "nothing yet" is not the end.
    if (err == EAGAIN || err == EWOULDBLOCK) {
      err = waitReady(fd, POLLIN);
      if (err == 0) continue;
    }
    return err;
  }
}

}  // namespace

bool readable(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&ready, 1, 0);
    if (n >= 0) return n > 0;
    // A descriptor poll cannot judge is read as if ready: the read tells.
    if (errno != EINTR) return true;
  }
}

int readFd(int fd, std::span<char> buffer, BlockConsumer& consumer, bool stream) {
  // A zero-byte read returns 0, which would pass for the end of input.
  if (buffer.empty()) return EINVAL;
  for (;;) {
    if (stream && !readable(fd)) consumer.idle();
    std::size_t n = 0;
    if (int err = readSome(fd, buffer, &n); err != 0) return err;
    if (n == 0) return 0;
    consumer.consume({buffer.data(), n});
  }
}

void reportFileError(int errorFd, std::string_view op, std::string_view name, int err) {
  std::string message = "Error reading file ";
  message.append(name).append(": ").append(errorText(op, name, err)).append("\n");
  writeMessage(errorFd, message);
}

}  // namespace netsift
