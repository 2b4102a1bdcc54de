#include "input/read_whole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/os/pipe_size.h"
#include "input/read_fd.h"
#include "input/sections.h"
#include "input/stream_pieces.h"

namespace netsift {
namespace {

// `count` consumers from consumer.section(), or none if it takes no
// sections. Where memory runs out, those made so far (fewer pieces in hand;
// none: the file is read in order).
std::vector<std::unique_ptr<BlockConsumer>> makeSections(BlockConsumer& consumer,
                                                         std::size_t count) {
  std::vector<std::unique_ptr<BlockConsumer>> sections;
  try {
    sections.reserve(count);
    while (sections.size() < count) {
      std::unique_ptr<BlockConsumer> section = consumer.section();
      if (section == nullptr) return {};
      sections.push_back(std::move(section));
    }
  } catch (const std::bad_alloc&) {
    // reserve() failed (nothing made) or a consumer did (those before it
    // are in place).
  }
  return sections;
}

}  // namespace

int readWhole(const Reading& reading, int fd, bool atCut) {
  BlockConsumer& consumer = reading.consumer;
  const ReadTuning& tuning = reading.tuning;
  const std::span<char> buffer = reading.buffer;
  struct stat st;
  if (::fstat(fd, &st) != 0) return readFd(fd, buffer, consumer);
  if (S_ISREG(st.st_mode)) {
    const off_t from = atCut && consumer.cutRule() != nullptr && sectionThreads(tuning) > 1
                           ? ::lseek(fd, 0, SEEK_CUR)
                           : -1;
    // A file of one piece is read in order: no thread would help.
    const std::uint64_t bytes =
        from >= 0 && st.st_size > from ? static_cast<std::uint64_t>(st.st_size - from) : 0;
    if (bytes >= tuning.sectionMinSize && bytes > sectionPieceSize(tuning)) {
      std::vector<std::unique_ptr<BlockConsumer>> pool =
          makeSections(consumer, sectionPool(tuning));
      if (!pool.empty()) {
        std::uint64_t end = 0;
        const int err = readSections(fd, static_cast<std::uint64_t>(from), std::move(pool),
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
