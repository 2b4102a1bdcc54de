// Internal to src/input: other modules use input.h.
//
// What reading in pieces (piece_ring.h) is tuned by, for files and streams
// alike: the threads, the nominal size of a piece, the pieces in hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/read_tuning.h"

namespace netsift {

// At most this many threads read pieces, unless asked for fewer: more gain
// little, and lose under load (docs/benchmarks.md).
inline constexpr std::size_t kMaxPieceThreads = 12;

// The threads ReadTuning::threads asks for (computeThreads(), base/cpus.h,
// capped at kMaxPieceThreads); where it leaves the choice (0), also at most
// as many as fit a quarter of the address-space limit (RLIMIT_AS) with
// their pieces in hand.
std::size_t pieceThreads(const ReadTuning& tuning);

// The nominal size of a piece, ReadTuning::pieceSize or its default.
std::uint64_t nominalPieceSize(const ReadTuning& tuning);

// The slots of the ring: the pieces that may be in hand at once,
// ReadTuning::piecesPerThread for each thread.
std::size_t piecePool(const ReadTuning& tuning);

}  // namespace netsift
