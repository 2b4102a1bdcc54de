#include "input/pieces/piece_tuning.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "base/cpus.h"
#include "base/thread.h"

namespace netsift {
namespace {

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
                             nominalPieceSize(tuning) * kPieceFootprint;
  const std::uint64_t threads = static_cast<std::uint64_t>(limit.rlim_cur) / 4 / perThread;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, kMaxPieceThreads));
}

}  // namespace

std::size_t pieceThreads(const ReadTuning& tuning) {
  const std::size_t threads = computeThreads(tuning.threads, kMaxPieceThreads);
  return tuning.threads != 0 ? threads : std::min(threads, threadsForAddressSpace(tuning));
}

std::uint64_t nominalPieceSize(const ReadTuning& tuning) {
  return std::max<std::uint64_t>(tuning.pieceSize != 0 ? tuning.pieceSize : kDefaultPieceSize, 1);
}

std::size_t piecePool(const ReadTuning& tuning) {
  return std::max<std::size_t>(tuning.piecesPerThread, 1) * pieceThreads(tuning);
}

}  // namespace netsift
