// The room of a pipe between netsift and the process at its other end.
#pragma once

namespace netsift {

// Asks the pipe or FIFO `fd` to hold at least kPipeSize bytes, so that the
// process at its other end can run further ahead (also for standard
// output); a hint only, nothing happens where the system refuses.
inline constexpr int kPipeSize = 1 << 20;
void enlargePipe(int fd);

}  // namespace netsift
