// Internal to src/input: other modules use input.h.
//
// The descriptor-level steps that the rest of input collection is built from:
// reading one open descriptor to its end in order, one read at a time, and
// reporting a file that could not be read. They take descriptors rather than names so tests can
// hand them descriptors that fail in ways a named file rarely does (part way
// through).
//
//   char buffer[4096];
//   int err = readFd(0, buffer, consumer);  // 0: end of input, else errno
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/block_consumer.h"

namespace netsift {

// Reads `fd` from its current offset to the end of its input, handing the
// bytes of each read to consumer.consume(), at most buffer.size() bytes at a
// time; the buffer is reused for every read. EINTR is retried, and a
// non-blocking descriptor that has nothing yet is waited for. Returns 0 at the
// end of input, else the errno of the read that failed (the bytes before it
// have been handed on). An empty buffer is refused with EINVAL. With
// `stream` (a pipe, FIFO, terminal or socket), consumer.idle() is called
// before every read that would wait for bytes not there yet.
int readFd(int fd, std::span<char> buffer, BlockConsumer& consumer, bool stream = false);

// Whether `fd` has bytes (or its end, or an error) to read at once.
bool readable(int fd);

// "Error reading file NAME: OP NAME: reason\n" to `errorFd`.
void reportFileError(int errorFd, std::string_view op, std::string_view name, int err);

}  // namespace netsift
