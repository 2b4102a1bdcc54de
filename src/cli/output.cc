#include "cli/output.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "base/os/die_by_signal.h"
#include "base/os/error_text.h"
#include "base/os/write_fd.h"

namespace netsift {

OutputBuffer::OutputBuffer(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  constexpr std::size_t kSmallest = 4096;
  while (capacity_ != 0) {
    try {
      buffer_.reserve(capacity_);
      return;
    } catch (const std::bad_alloc&) {
      // From 1 MiB the tries go to 64 KiB, then 4 KiB, then 0, which ends the loop without a
      // buffer.
      capacity_ = capacity_ / 16 >= kSmallest ? capacity_ / 16 : 0;
    }
  }
}

bool OutputBuffer::append(std::string_view bytes) {
  if (error_ != 0) return false;
  // A long run, or one larger than the buffer, goes straight out after what
  // is held: copying it would cost more than the write it saves.
  constexpr std::size_t kStraightOut = std::size_t{32} << 10;
  if (bytes.size() >= std::min(capacity_, kStraightOut)) {
    return (buffer_.empty() || flush()) && send(bytes);
  }
  if (buffer_.size() + bytes.size() > capacity_ && !flush()) return false;
  buffer_.append(bytes);
  return true;
}

bool OutputBuffer::flush() {
  if (error_ != 0) return false;
  const bool ok = send(buffer_);
  buffer_.clear();
  return ok;
}

bool OutputBuffer::send(std::string_view bytes) {
  error_ = writeFd(fd_, bytes);
  return error_ == 0;
}

int reportOutputFailure(int error) {
  if (error == EPIPE) dieOfBrokenPipe();
  writeMessage(2, "Error writing stdout: " + errorText("write", "/dev/stdout", error) + "\n");
  return 1;
}

void reportOutOfMemory(int fd, std::string_view stage) {
  constexpr std::string_view kHead = "Error ";
  constexpr std::string_view kTail = ": cannot allocate memory\n";
  char text[128];
  // Leaves 97 of the 128 bytes for the stage, after 6 for the head and 25 for the tail.
  stage = stage.substr(0, sizeof text - kHead.size() - kTail.size());
  char* end = std::copy(kHead.begin(), kHead.end(), text);
  end = std::copy(stage.begin(), stage.end(), end);
  end = std::copy(kTail.begin(), kTail.end(), end);
  writeMessage(fd, {text, static_cast<std::size_t>(end - text)});
}

void restoreBrokenPipeSignal() { restoreDefaultAction(SIGPIPE); }

void dieOfBrokenPipe() { dieBySignal(SIGPIPE); }

}  // namespace netsift
