#include "input/sections.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "input/read_buffer.h"

namespace netsift {
namespace {

// On 15 cores, 12 threads scanned a 256 MiB log 14% faster than 8 with the
// machine otherwise idle and within 3% of 8 with twice as much other work
// running as there are cores; all 15 lost more under load.
constexpr std::size_t kMaxDefaultThreads = 12;

ssize_t systemPread(int fd, char* to, std::size_t size, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  return ::pread(fd, to, size, static_cast<off_t>(offset));
}

// One positional read with EINTR retried: bytes read (0 at end of file), or
// -1 and errno.
ssize_t preadRetrying(const ReadSeams& seams, int fd, char* to, std::size_t size,
                      std::uint64_t offset) {
  const auto read = seams.positionalRead != nullptr ? seams.positionalRead : systemPread;
  for (;;) {
    const ssize_t n = read(fd, to, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Whether `e` is a failed allocation.
bool isOutOfMemory(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The bytes of `fd` from `from` to its end, in order, into `consumer`: 0
// with the offset reached in `*end`, or the errno of the read that failed.
int readInOrder(int fd, std::uint64_t from, BlockConsumer& consumer, const ReadTuning& tuning,
                const ReadSeams& seams, std::uint64_t* end) {
  auto buffer = makeReadBuffer(tuning.blockSize);
  std::uint64_t at = from;
  for (;;) {
    const ssize_t n = preadRetrying(seams, fd, buffer.get(), tuning.blockSize, at);
    if (n < 0) return errno;
    if (n == 0) break;
    consumer.consume({buffer.get(), static_cast<std::size_t>(n)});
    at += static_cast<std::uint64_t>(n);
  }
  *end = at;
  return 0;
}

// What the threads share while reading one file.
struct SectionRead {
  SectionRead(int file, const std::vector<std::uint64_t>& sectionStarts,
              const ReadTuning& readTuning, const ReadSeams& readSeams,
              std::vector<std::unique_ptr<BlockConsumer>> parts)
      : fd(file),
        starts(sectionStarts),
        tuning(readTuning),
        seams(readSeams),
        consumers(std::move(parts)),
        errors(sectionStarts.size(), 0),
        ends(sectionStarts.size(), 0) {}

  int fd;
  const std::vector<std::uint64_t>& starts;
  const ReadTuning& tuning;
  const ReadSeams& seams;
  std::vector<std::unique_ptr<BlockConsumer>> consumers;
  std::vector<int> errors;          // per section: 0, or the errno of its failed read
  std::vector<std::uint64_t> ends;  // per section: the offset its reading stopped at
  std::atomic<std::size_t> next{0};
  // The lowest section that failed; the sections after it need not go on.
  std::atomic<std::size_t> firstFailed{std::numeric_limits<std::size_t>::max()};
  std::mutex exceptionMutex;
  std::exception_ptr exception;

  void fail(std::size_t k) {
    std::size_t seen = firstFailed.load();
    while (k < seen && !firstFailed.compare_exchange_weak(seen, k)) {
    }
  }

  void readOne(std::size_t k, char* buffer) {
    std::uint64_t at = starts[k];
    const std::uint64_t limit =
        k + 1 < starts.size() ? starts[k + 1] : std::numeric_limits<std::uint64_t>::max();
    BlockConsumer& consumer = *consumers[k];
    while (at < limit && firstFailed.load(std::memory_order_relaxed) > k) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(tuning.blockSize, limit - at));
      const ssize_t n = preadRetrying(seams, fd, buffer, want, at);
      if (n < 0) {
        errors[k] = errno;
        fail(k);
        break;
      }
      if (n == 0) break;  // the file ends sooner than it did
      consumer.consume({buffer, static_cast<std::size_t>(n)});
      at += static_cast<std::uint64_t>(n);
    }
    consumer.endSection();
    ends[k] = at;
  }

  // One thread's work: sections taken in turn until none is left.
  void work() {
    try {
      auto buffer = makeReadBuffer(tuning.blockSize);
      for (std::size_t k = next++; k < starts.size(); k = next++) readOne(k, buffer.get());
    } catch (...) {
      std::lock_guard<std::mutex> lock(exceptionMutex);
      if (!exception) exception = std::current_exception();
      fail(0);
    }
  }
};

}  // namespace

std::size_t sectionThreads(const ReadTuning& tuning) {
  if (tuning.threads != 0) return tuning.threads;
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware, 1, kMaxDefaultThreads);
}

std::vector<std::uint64_t> planSections(int fd, std::uint64_t from, std::uint64_t size,
                                        BlockConsumer::CutRule isCut, const ReadTuning& tuning,
                                        const ReadSeams& seams) {
  std::vector<std::uint64_t> starts{from};
  if (isCut == nullptr || size <= from || tuning.cutWindow == 0) return starts;
  const std::uint64_t bytes = size - from;
  const std::uint64_t threads = sectionThreads(tuning);
  const std::uint64_t step =
      tuning.sectionSize != 0 ? tuning.sectionSize : (bytes + threads - 1) / threads;
  if (step >= bytes) return starts;
  // From here on nominal < size and step < size, so nominal + step cannot wrap.
  auto window = std::make_unique_for_overwrite<char[]>(tuning.cutWindow);
  for (std::uint64_t nominal = from + step; nominal < size; nominal += step) {
    const std::uint64_t at = std::max(nominal, starts.back());
    if (at >= size) break;
    const ssize_t n = preadRetrying(seams, fd, window.get(), tuning.cutWindow, at);
    if (n <= 0) continue;
    const char* begin = window.get();
    const char* found = std::find_if(begin, begin + n, isCut);
    if (found == begin + n) continue;
    const std::uint64_t cut = at + static_cast<std::uint64_t>(found - begin) + 1;
    if (cut < size) starts.push_back(cut);
  }
  return starts;
}

int readSections(int fd, const std::vector<std::uint64_t>& starts,
                 std::vector<std::unique_ptr<BlockConsumer>> sections, BlockConsumer& consumer,
                 const ReadTuning& tuning, std::uint64_t* end, const ReadSeams& seams) {
  const std::size_t n = starts.size();
  SectionRead read(fd, starts, tuning, seams, std::move(sections));

  // The calling thread reads too; threads that cannot be started leave their
  // share to the others.
  const std::size_t helpers = std::min(sectionThreads(tuning), n) - 1;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([&read] { read.work(); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  read.work();
  for (std::thread& t : threads) t.join();

  if (read.exception) {
    if (!isOutOfMemory(read.exception)) std::rethrow_exception(read.exception);
    // What the sections had found did not fit beside each other: let it go
    // and read the bytes in one pass, which holds one consumer's state.
    read.consumers.clear();
    return readInOrder(fd, starts[0], consumer, tuning, seams, end);
  }
  // A section that ended before the next one's start met the end of the
  // file there (it shrank while being read) or failed. Reading in order
  // would have stopped at that point too, so whatever the later sections
  // read, or failed to, is left out: the input is a prefix of the file.
  std::size_t last = 0;
  while (last + 1 < n && read.ends[last] == starts[last + 1]) ++last;
  if (read.firstFailed.load() == last) return read.errors[last];
  for (std::size_t k = 0; k <= last; ++k) consumer.join(*read.consumers[k]);
  *end = read.ends[last];
  return 0;
}

}  // namespace netsift
