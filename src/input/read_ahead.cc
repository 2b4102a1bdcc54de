#include "input/read_ahead.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/thread.h"
#include "input/read_buffer.h"
#include "input/read_fd.h"

namespace netsift {
namespace {

// The write end of a pipe that tells the reader thread to stop at once, even
// in the middle of waiting for input that may never come.
class StopSignal {
 public:
  StopSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~StopSignal() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool ok() const { return read_ >= 0; }
  int fd() const { return read_; }
  // Makes fd() readable for good.
  void raise() const {
    const char byte = 0;
    while (::write(write_, &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// One read of `fd` into `buffer` that returns at once, with EAGAIN, when
// `fd` has no byte ready (preadv2 with RWF_NOWAIT): where the stream keeps
// the reader busy, a block then costs one system call, not a poll and a
// read. Where the system cannot read so (EOPNOTSUPP, EINVAL, ENOSYS), clears
// *tried and returns EAGAIN, so the caller waits and reads as before.
int readIfReady(int fd, std::span<char> buffer, bool* tried, std::size_t* got) {
  iovec to{buffer.data(), buffer.size()};
  for (;;) {
    const ssize_t n = ::preadv2(fd, &to, 1, -1, RWF_NOWAIT);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
      *tried = false;
      return EAGAIN;
    }
    return errno == EWOULDBLOCK ? EAGAIN : errno;
  }
}

// One read of `fd` into `buffer`, waiting (poll) until `fd` has input, has
// hung up or failed, or `stop` is raised. While *tryFirst holds, a read
// that does not wait is tried before the poll (readIfReady()). EINTR is
// retried, and EAGAIN from a non-blocking descriptor waited out. Returns 0
// with the byte count in *got (0 at the end of input), ECANCELED once
// stopped, else the errno of the failed read.
int readUnlessStopped(int fd, int stop, std::span<char> buffer, bool* tryFirst, std::size_t* got) {
  *got = 0;
  if (*tryFirst) {
    const int err = readIfReady(fd, buffer, tryFirst, got);
    if (err != EAGAIN) return err;
  }
  for (;;) {
    pollfd wait[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wait[1].revents != 0) return ECANCELED;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
  }
}

// The buffers between the reader thread and the consumer: a ring in which
// the reader fills slots after the filled ones and the consumer empties them
// from `head`.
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
  std::exception_ptr exception;  // what ended the reader, if it threw
  bool abandoned = false;        // the consumer has stopped taking slots

  // The reader thread's whole work; nothing escapes it.
  void read(int fd, int stop) {
    try {
      fill(fd, stop);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      exception = std::current_exception();
      ended = true;
      filled.notify_one();
    }
  }

  void fill(int fd, int stop) {
    bool tryFirst = true;
    for (;;) {
      std::size_t slot;
      {
        std::unique_lock<std::mutex> lock(mutex);
        freed.wait(lock, [this] { return count < buffers.size() || abandoned; });
        if (abandoned) return;
        slot = (head + count) % buffers.size();
      }
      std::size_t n = 0;
      const int err = readUnlessStopped(fd, stop, {buffers[slot].get(), blockSize}, &tryFirst, &n);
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

  // Hands the filled slots to `consumer` in order until the reader ends.
  void drain(int fd, BlockConsumer& consumer, std::size_t* backlog) {
    for (;;) {
      std::size_t slot;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (count == 0 && !ended) {
          // Nothing has come yet: unless the stream has bytes ready, which
          // the reader is taking now, what the consumer holds goes out
          // before the wait, which may be long.
          lock.unlock();
          if (!readable(fd)) consumer.idle();
          lock.lock();
          filled.wait(lock, [this] { return count > 0 || ended; });
        }
        if (count == 0) return;
        slot = head;
        if (backlog != nullptr) *backlog = count - 1;
      }
      consumer.consume({buffers[slot].get(), lengths[slot]});
      std::lock_guard<std::mutex> lock(mutex);
      head = (head + 1) % buffers.size();
      --count;
      freed.notify_one();
    }
  }
};

}  // namespace

int readAhead(int fd, const ReadTuning& tuning, BlockConsumer& consumer, std::size_t* backlog) {
  if (tuning.readAheadBlocks < 2) {
    if (tuning.blockSize == 0) return EINVAL;
    auto buffer = makeReadBuffer(tuning.blockSize);
    return readFd(fd, {buffer.get(), tuning.blockSize}, consumer, true);
  }
  const std::size_t blockSize =
      tuning.readAheadBlockSize != 0 ? tuning.readAheadBlockSize : tuning.blockSize;
  if (blockSize == 0) return EINVAL;
  Ring ring(tuning.readAheadBlocks, blockSize);
  const StopSignal stop;
  auto readInto = [&ring, &stop, fd] { ring.read(fd, stop.fd()); };
  Thread reader;
  if (!stop.ok() || startThread(readInto, &reader) != 0) {
    return readFd(fd, {ring.buffers[0].get(), blockSize}, consumer, true);
  }
  try {
    ring.drain(fd, consumer, backlog);
  } catch (...) {
    // The reader may be waiting for input that never comes: stop it, so
    // that it ends before the ring does.
    {
      std::lock_guard<std::mutex> lock(ring.mutex);
      ring.abandoned = true;
      ring.freed.notify_one();
    }
    stop.raise();
    reader.join();
    throw;
  }
  reader.join();
  if (ring.exception) std::rethrow_exception(ring.exception);
  return ring.error;
}

}  // namespace netsift
