/*
 * Grows a pipe's buffer, never shrinking it.
 */
#include "base/os/pipe_size.h"

#include <fcntl.h>

namespace netsift {

void enlargePipe(int fd) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  // A failed query gives -1, and the descriptor is left alone.
  if (size >= 0 && size < kPipeSize) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
}

}  // namespace netsift
