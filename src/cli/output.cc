#include "cli/output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace netsift {

OutputBuffer::OutputBuffer(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

bool OutputBuffer::append(std::string_view bytes) {
  if (error_ != 0) return false;
  if (buffer_.size() + bytes.size() > capacity_) {
    if (!flush()) return false;
    // A run larger than the buffer goes straight out.
    if (bytes.size() >= capacity_) return writeAll(bytes);
  }
  buffer_.append(bytes);
  return true;
}

bool OutputBuffer::flush() {
  if (error_ != 0) return false;
  const bool ok = writeAll(buffer_);
  buffer_.clear();
  return ok;
}

bool OutputBuffer::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void writeIgnoringErrors(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void restoreBrokenPipeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

void dieOfBrokenPipe() {
  restoreBrokenPipeSignal();
  raise(SIGPIPE);
  // Only reached if the signal could not end the process.
  _exit(1);
}

}  // namespace netsift
