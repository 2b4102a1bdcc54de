// Writing to an open descriptor, the counterpart of readFd(): every byte or
// the reason why not. Used for results and for messages alike; and waiting
// for a non-blocking descriptor that has said "not yet", for reads and
// writes alike.
//
//   if (int err = writeFd(1, text); err != 0) ...;  // errno of the failed write
//   writeMessage(2, "Error ...\n");                 // failures dropped
#pragma once

#include <string_view>

namespace netsift {

// Writes all of `bytes` to `fd`. Short writes are continued and EINTR
// retried; a non-blocking descriptor that cannot take more yet (EAGAIN) is
// waited for until it can, as a blocking one would be. Returns 0, or the
// errno of the write that failed (EPIPE included: what a broken pipe means
// is the caller's to decide).
int writeFd(int fd, std::string_view bytes);

// Blocks until `fd` is ready for `events` (POLLIN or POLLOUT), or has hung
// up or an error pending, which the next read or write then reports.
// Returns 0, or the errno of a failed poll. For descriptors that said EAGAIN.
int waitReady(int fd, short events);

// writeFd() for messages: a failure drops the rest, as a message that cannot
// be written has nowhere else to go and must not change the run's outcome.
void writeMessage(int fd, std::string_view text);

}  // namespace netsift
