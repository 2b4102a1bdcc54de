// Buffered writing of the results to standard output.
//
// Bytes collect in a large buffer and go out in big writes. A write that
// fails for any reason but a broken pipe is fatal: the caller reports
// "Error writing stdout: write /dev/stdout: REASON" and ends with status 1. A
// broken pipe ends the process by SIGPIPE, as for any filter; the run
// sequence restores that signal's default action at start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace netsift {

class OutputBuffer {
 public:
  explicit OutputBuffer(int fd, std::size_t capacity = std::size_t{1} << 20);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Both return false once a write has failed; error() then says why.
  bool append(std::string_view bytes);
  bool flush();
  // Writes `bytes` directly after what is buffered, without copying large runs.
  bool write(std::string_view bytes);

  // errno of the failed write, 0 while none has failed.
  int error() const { return error_; }

 private:
  bool writeAll(const char* data, std::size_t size);

  int fd_;
  std::string buffer_;
  std::size_t capacity_;
  int error_ = 0;
};

}  // namespace netsift
