// Internal to src/input: other modules use input.h.
//
// Reading a stream a few blocks ahead of its consumer.
//
// readAhead() reads `fd` to its end as readFd() does, but the reads happen on
// a thread of its own that keeps up to ReadTuning::readAheadBlocks buffers of
// ReadTuning::readAheadBlockSize bytes (or blockSize, where that is 0)
// filled, while the calling thread hands them to consumer.consume() in
// order, and tells it idle() each time it finds no block filled and must
// wait. Reading a pipe then overlaps with whatever the consumer does with
// the bytes, and a consumer holding output back hears when to send it. Each
// read first takes the bytes the stream has ready without waiting (preadv2
// with RWF_NOWAIT), and the thread waits for input (poll) only where there
// are none, so a stream that keeps it busy costs one system call a block; a
// stream that cannot be read so (a terminal) is waited for before every
// read. The caller
// (readWhole()) first asks a pipe or FIFO to hold kPipeSize bytes, so the
// writer can run ahead too.
//
// Where `backlog` is given, it holds, during each consume() from the reader
// thread's ring, how many blocks after that one the reader has filled and
// waits to hand on: how far the consumer is behind the stream. It is not
// written where no reader thread runs.
//
// Returns what readFd() would: 0 at the end of input, else the errno of the
// read that failed, after every byte read before it has been consumed. With
// fewer than two blocks it is readFd() on the calling thread with blocks of
// ReadTuning::blockSize; if no thread can be started, the same with one
// buffer of the ring. If consume() throws, the reader thread is stopped,
// even if it was waiting for input that has not come, and joined, and then
// the exception is passed on; so is one that ended the reader thread, after
// the bytes it read before have been consumed. No thread outlives the call.
#pragma once

#include <cstddef>

#include "base/block_consumer.h"
#include "base/read_tuning.h"

namespace netsift {

int readAhead(int fd, const ReadTuning& tuning, BlockConsumer& consumer,
              std::size_t* backlog = nullptr);

}  // namespace netsift
