// readSections() (sections.h) and what it is tuned by: the threads, the
// size of a piece, the pieces in hand. The read itself is PieceReader's
// (sections_internal.h).
#include "input/sections.h"

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/cpus.h"
#include "base/thread.h"
#include "input/sections_internal.h"

namespace netsift {

using sections_internal::PieceReader;
using sections_internal::readInOrder;

namespace {

// On 15 cores, 12 threads scanned a 256 MiB log 14% faster than 8 with the
// machine otherwise idle and within 3% of 8 with twice as much other work
// running as there are cores; all 15 lost more under load.
constexpr std::size_t kMaxDefaultThreads = 12;

// Pieces of this size hold their entries in one chunk of a list (an entry
// and its line break take at most 8/7 of the bytes it came from), and a few
// per thread, with what a consumer makes of their entries (the keys of -u,
// 28 bytes an entry), stay far below the memory a pass may take.
constexpr std::size_t kDefaultPieceSize = std::size_t{512} << 10;

// What a piece in hand may take, as a multiple of its bytes: the bytes, its
// entries (640 KiB for a 512 KiB piece), what the consumer makes of them
// (-u: 16 bytes a line, a megabyte for a piece of addresses alone) and its
// share of its thread's scratch, with a margin.
constexpr std::size_t kPieceFootprint = 6;

// Under an address-space limit (RLIMIT_AS, ulimit -v), the threads whose
// stacks and pieces in hand (kPieceFootprint times their bytes) fit a
// quarter of it; at least 1. The rest is what one pass needs whatever the
// threads (the sets, the output, the reader): pieces then never take the
// room that pass needs, and a larger limit leaves it more room, never less,
// so that a limit that fits a run is not failed at a larger one.
std::size_t threadsForAddressSpace(const ReadTuning& tuning) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  const std::uint64_t perThread =
      kThreadStackSize + std::uint64_t{std::max<std::size_t>(tuning.piecesPerThread, 1)} *
                             sectionPieceSize(tuning) * kPieceFootprint;
  const std::uint64_t threads = static_cast<std::uint64_t>(limit.rlim_cur) / 4 / perThread;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, kMaxDefaultThreads));
}

}  // namespace

bool isOutOfMemory(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::size_t sectionThreads(const ReadTuning& tuning) {
  if (tuning.threads != 0) return tuning.threads;
  return std::min(defaultComputeThreads(kMaxDefaultThreads), threadsForAddressSpace(tuning));
}

std::uint64_t sectionPieceSize(const ReadTuning& tuning) {
  return std::max<std::uint64_t>(tuning.sectionSize != 0 ? tuning.sectionSize : kDefaultPieceSize,
                                 1);
}

std::size_t sectionPool(const ReadTuning& tuning) {
  return std::max<std::size_t>(tuning.piecesPerThread, 1) * sectionThreads(tuning);
}

int readSections(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
                 BlockConsumer& consumer, const ReadTuning& tuning, std::uint64_t* end,
                 const ReadSeams& seams) {
  if (pool.empty()) return readInOrder(fd, from, consumer, tuning, seams, end);
  const std::size_t threads = std::min(sectionThreads(tuning), pool.size());
  std::unique_ptr<PieceReader> reader;
  try {
    reader = std::make_unique<PieceReader>(fd, from, std::move(pool), consumer, tuning, seams);
  } catch (const std::bad_alloc&) {
    // No ring for the pieces: the consumers from the pool are gone with it.
    return readInOrder(fd, from, consumer, tuning, seams, end);
  }
  return reader->run(consumer, threads, end);
}

}  // namespace netsift
