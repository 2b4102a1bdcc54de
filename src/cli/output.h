// Writing to the standard streams.
//
// Results collect in a large buffer and go out in big writes (writeFd(): a
// non-blocking standard output is waited for, not given up on); a run of
// 32 KiB or more is written as it is. A write
// that fails for any reason but a broken pipe is fatal to the run: the
// caller reports "Error writing stdout: write /dev/stdout: REASON" and ends
// with status 1. A broken pipe ends the process by SIGPIPE, as for any
// filter. Messages go out through writeMessage() (base/os/write_fd.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace netsift {

class OutputBuffer {
 public:
  // Reserves the whole buffer at once. Where there is no memory for it, it
  // tries ever smaller ones, a sixteenth each time, down to none below 4
  // KiB (every piece is then written as it comes): output never fails for
  // want of memory.
  explicit OutputBuffer(int fd, std::size_t capacity = std::size_t{1} << 20);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Both return false once a write has failed; error() then says why.
  // Neither allocates.
  bool append(std::string_view bytes);
  bool flush();

  // errno of the failed write, 0 while none has failed.
  int error() const { return error_; }

 private:
  // writeFd(), the failure kept in error_.
  bool send(std::string_view bytes);

  int fd_;
  std::size_t capacity_;
  std::string buffer_;
  int error_ = 0;
};

// Thrown where a write to standard output failed while the input is still
// being read, to end the run: `error` is the errno of the write.
struct OutputFailed {
  explicit OutputFailed(int err) : error(err) {}
  int error;
};

// "Error writing stdout: write /dev/stdout: REASON\n" to standard error and
// status 1, or death by SIGPIPE for a broken pipe.
int reportOutputFailure(int error);

// "Error STAGE: cannot allocate memory\n" to `fd`, put together without
// allocating, for when memory has run out.
void reportOutOfMemory(int fd, std::string_view stage);

// Makes a write to a pipe without a reader end the process by SIGPIPE, even
// if the parent left that signal ignored or blocked.
void restoreBrokenPipeSignal();

// Ends the process by SIGPIPE (after a write reported EPIPE).
[[noreturn]] void dieOfBrokenPipe();

}  // namespace netsift
