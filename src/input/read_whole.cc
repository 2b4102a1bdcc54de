#include "input/read_whole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/os/pipe_size.h"
#include "input/pieces/file_pieces.h"
#include "input/pieces/piece_tuning.h"
#include "input/pieces/stream_pieces.h"
#include "input/read_fd.h"

namespace netsift {
namespace {

// `count` consumers from consumer.piece(), or none if it takes no
// pieces. Where memory runs out, those made so far (fewer pieces in hand;
// none: the file is read in order).
std::vector<std::unique_ptr<BlockConsumer>> makePieceConsumers(BlockConsumer& consumer,
                                                               std::size_t count) {
  std::vector<std::unique_ptr<BlockConsumer>> pool;
  try {
    pool.reserve(count);
    while (pool.size() < count) {
      std::unique_ptr<BlockConsumer> piece = consumer.piece();
      if (piece == nullptr) return {};
      pool.push_back(std::move(piece));
    }
  } catch (const std::bad_alloc&) {
    // reserve() failed (nothing made) or a consumer did (those before it
    // are in place).
  }
  return pool;
}

}  // namespace

int readWhole(const Reading& reading, int fd, bool atCut) {
  BlockConsumer& consumer = reading.consumer;
  const ReadTuning& tuning = reading.tuning;
  const std::span<char> buffer = reading.buffer;
  struct stat st;
  if (::fstat(fd, &st) != 0) return readFd(fd, buffer, consumer);
  if (S_ISREG(st.st_mode)) {
    const off_t from = atCut && consumer.cutRule() != nullptr && pieceThreads(tuning) > 1
                           ? ::lseek(fd, 0, SEEK_CUR)
                           : -1;
    // A file of one piece is read in order: no thread would help.
    const std::uint64_t bytes =
        from >= 0 && st.st_size > from ? static_cast<std::uint64_t>(st.st_size - from) : 0;
    if (bytes >= tuning.piecesMinSize && bytes > nominalPieceSize(tuning)) {
      std::vector<std::unique_ptr<BlockConsumer>> pool =
          makePieceConsumers(consumer, piecePool(tuning));
      if (!pool.empty()) {
        std::uint64_t end = 0;
        const int err = readFilePieces(fd, static_cast<std::uint64_t>(from), std::move(pool),
                                       consumer, tuning, &end, reading.seams);
        // Leave the offset where reading in order would have: standard
        // input may be shared with whatever runs after this process.
        (void)::lseek(fd, static_cast<off_t>(end), SEEK_SET);
        return err;
      }
    }
    return readFd(fd, buffer, consumer);
  }
  if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return readFd(fd, buffer, consumer);
  if (S_ISFIFO(st.st_mode)) enlargePipe(fd);
  return readStream(fd, tuning, consumer, atCut);
}

bool readListedFd(const Reading& reading, int fd, std::string_view name, bool atCut) {
  const int err = readWhole(reading, fd, atCut);
  // Keeps an address from running from the end of one file into the next,
  // and ends one that failed part way as a line break would.
  reading.consumer.consume("\n");
  if (err == 0) return true;
  reportFileError(reading.errorFd, "read", name, err);
  return false;
}

}  // namespace netsift
