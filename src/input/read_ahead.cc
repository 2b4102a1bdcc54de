#include "input/read_ahead.h"

#include <fcntl.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "input/read_buffer.h"
#include "input/read_fd.h"

namespace netsift {
namespace {

// The buffers between the reader thread and the consumer: a ring in which
// the reader fills slots after the filled ones and the consumer empties them
// from `head`. Shared, so that a reader left behind never outlives it.
struct Ring {
  Ring(std::size_t blocks, std::size_t bytesPerBlock) : blockSize(bytesPerBlock), lengths(blocks) {
    for (std::size_t i = 0; i < blocks; ++i) buffers.push_back(makeReadBuffer(blockSize));
  }

  const std::size_t blockSize;
  std::vector<ReadBuffer> buffers;
  std::vector<std::size_t> lengths;

  std::mutex mutex;
  std::condition_variable filled;  // the reader has filled a slot or stopped
  std::condition_variable freed;   // the consumer has emptied a slot or gave up
  std::size_t head = 0;            // the next slot to consume
  std::size_t count = 0;           // filled slots from head on
  bool ended = false;              // the reader has stopped, with `error`
  int error = 0;
  bool abandoned = false;  // the consumer has stopped taking slots

  void read(int fd) {
    for (;;) {
      std::size_t slot;
      {
        std::unique_lock<std::mutex> lock(mutex);
        freed.wait(lock, [this] { return count < buffers.size() || abandoned; });
        if (abandoned) return;
        slot = (head + count) % buffers.size();
      }
      std::size_t n = 0;
      const int err = readSome(fd, {buffers[slot].get(), blockSize}, &n);
      std::lock_guard<std::mutex> lock(mutex);
      if (err != 0 || n == 0) {
        ended = true;
        error = err;
      } else {
        lengths[slot] = n;
        ++count;
      }
      filled.notify_one();
      if (ended) return;
    }
  }
};

}  // namespace

void enlargePipe(int fd) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeSize) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
}

int readAhead(int fd, const ReadTuning& tuning, BlockConsumer& consumer) {
  if (tuning.readAheadBlocks < 2) {
    if (tuning.blockSize == 0) return EINVAL;
    auto buffer = makeReadBuffer(tuning.blockSize);
    return readFd(fd, {buffer.get(), tuning.blockSize}, consumer);
  }
  const std::size_t blockSize =
      tuning.readAheadBlockSize != 0 ? tuning.readAheadBlockSize : tuning.blockSize;
  if (blockSize == 0) return EINVAL;
  auto ring = std::make_shared<Ring>(tuning.readAheadBlocks, blockSize);
  std::thread reader;
  try {
    reader = std::thread([ring, fd] { ring->read(fd); });
  } catch (const std::system_error&) {
    return readFd(fd, {ring->buffers[0].get(), blockSize}, consumer);
  }
  try {
    for (;;) {
      std::size_t slot;
      {
        std::unique_lock<std::mutex> lock(ring->mutex);
        ring->filled.wait(lock, [&] { return ring->count > 0 || ring->ended; });
        if (ring->count == 0) break;
        slot = ring->head;
      }
      consumer.consume({ring->buffers[slot].get(), ring->lengths[slot]});
      std::lock_guard<std::mutex> lock(ring->mutex);
      ring->head = (ring->head + 1) % ring->buffers.size();
      --ring->count;
      ring->freed.notify_one();
    }
  } catch (...) {
    // The reader may be blocked in a read that never returns; it is left to
    // end on its own and holds the ring until then.
    {
      std::lock_guard<std::mutex> lock(ring->mutex);
      ring->abandoned = true;
      ring->freed.notify_one();
    }
    reader.detach();
    throw;
  }
  reader.join();
  return ring->error;
}

}  // namespace netsift
