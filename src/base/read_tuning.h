// How input is read: block, piece and read-ahead sizes, threads.
#pragma once

#include <cstddef>

namespace netsift {

// Small enough that the buffer a read() copies into is still in the core's
// cache when the consumer reads it.
inline constexpr std::size_t kDefaultBlockSize = std::size_t{64} << 10;
inline constexpr std::size_t kDefaultReadAheadBlockSize = std::size_t{256} << 10;

// How input is read. Every size is a parameter so that tests can make each
// one tiny and reach every boundary with small files.
struct ReadTuning {
  // The most bytes one read asks for; also the size of each read buffer.
  std::size_t blockSize = kDefaultBlockSize;
  // Regular files smaller than this are read in order, not in pieces.
  std::size_t piecesMinSize = std::size_t{16} << 20;
  // Threads reading pieces at once, at most 12; 0: as many as the process
  // may use, and fewer under an address-space limit
  // (input/pieces/piece_tuning.h). With 1, files are read in order.
  std::size_t threads = 0;
  // Nominal bytes per piece; 0: 512 KiB.
  std::size_t pieceSize = 0;
  // How many bytes from a nominal cut are searched for a cut byte; where
  // there is none, the piece before goes on into the next one.
  std::size_t cutWindow = 4096;
  // Pieces in hand at once (being read, or done and waiting for those
  // before them), for each thread.
  std::size_t piecesPerThread = 2;
  // A piece whose cut windows hold no cut byte for more than this many
  // nominal pieces past its own (at least 1) is read by the joining thread
  // in order, straight into the consumer, instead of being held whole by a
  // piece consumer: so a piece read on a helper holds at most this many
  // nominal pieces and a window, and a stretch with no cut byte streams.
  std::size_t longPieceSpan = 2;
  // Blocks a reader thread may hold ahead of the consumer; below 2, streams
  // are read on the calling thread.
  std::size_t readAheadBlocks = 8;
  // The most bytes one read of a stream asks for when a reader thread reads
  // it ahead, and the size of each of its blocks; 0: blockSize. By default
  // larger than blockSize, because that thread copies on a core of its
  // own: larger reads cost the scan no cache, and a pipe then takes fewer,
  // longer copies.
  std::size_t readAheadBlockSize = kDefaultReadAheadBlockSize;
  // A stream that may be read in pieces is scanned as it comes on the
  // calling thread while its reader thread holds fewer than this many
  // blocks read ahead of it (where no reader thread runs: while reads come
  // back short of a block) or the calling thread waits for the stream more
  // than it scans, and cut into pieces from the block that finds it behind
  // so, until one thread alone would keep up again
  // (input/pieces/stream_pieces.h). 0: in pieces from the start.
  std::size_t piecesFromBacklog = 4;
};

}  // namespace netsift
