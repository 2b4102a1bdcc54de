// Streamed gathering against one scan of the whole text: the text, written
// to a file or into a pipe (by a writer thread, in writes of random sizes
// with pauses), is read in pieces of a few bytes on one to seven threads
// and gathered in each way a run does (every entry, first occurrences,
// counted and sorted); the entries must be those that one scan and the
// list operations give.
//
// Input: four bytes of settings, then the text.
//   byte 0: bit 0 MAC mode, bits 1-2 the gathering, bits 3-7 the block size
//   byte 1: threads; byte 2: bits 0-5 the piece size, bits 6-7 the span of a
//   piece read on a helper; byte 3: bits 0-4 the cut window, bits 5-6 how
//   many blocks a pipe's reader must be ahead before its bytes go into
//   pieces (0 to 3; 0: from the start), bit 7 a pipe
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/scan_input_test_util.h"

namespace {

using netsift::testing::Gather;
using netsift::testing::Texts;

[[noreturn]] void mismatch(const char* what, const Texts& want, const Texts& got) {
  std::fprintf(stderr, "%s: %zu entries expected, %zu gathered\n", what, want.size(), got.size());
  for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
    const char* w = i < want.size() ? want[i].c_str() : "-";
    const char* g = i < got.size() ? got[i].c_str() : "-";
    if (i >= want.size() || i >= got.size() || want[i] != got[i]) {
      std::fprintf(stderr, "  first difference at %zu: %s against %s\n", i, w, g);
      break;
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static constexpr std::size_t kThreads[] = {1, 2, 3, 7};
  static constexpr Gather kGathers[] = {Gather::kEvery, Gather::kFirstSeen, Gather::kCounted,
                                        Gather::kEvery};
  const netsift::Mode mode = netsift::modeFor((data[0] & 1) != 0);
  const Gather gather = kGathers[(data[0] >> 1) & 3];
  netsift::ReadTuning tuning;
  tuning.piecesMinSize = 0;
  tuning.blockSize = 1 + (data[0] >> 3);
  tuning.piecesPerThread = 1 + (data[1] >> 2) % 3;
  tuning.pieceSize = 1 + data[2] % 64;
  tuning.longPieceSpan = 1 + (data[2] >> 6);
  tuning.cutWindow = 1 + data[3] % 32;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  // No more threads than the text has pieces: the others would only start
  // and end, which costs a fuzzer more than all the rest of a run.
  const std::size_t pieces = text.size() / tuning.pieceSize + 1;
  tuning.threads = std::min(kThreads[data[1] % 4], pieces);

  if ((data[3] & 0x80) != 0) {
    tuning.readAheadBlockSize = tuning.blockSize;
    tuning.piecesFromBacklog = (data[3] >> 5) & 3;
    const Texts got =
        netsift::testing::gatheredFrom(netsift::testing::Source::kPipe, std::string(text), "", mode,
                                       gather, tuning, data[2] + 256u * data[3]);
    const Texts want = netsift::testing::expected(text, mode, gather);
    if (got != want) mismatch("gathered from a pipe in pieces", want, got);
    return 0;
  }
  const int fd = ::memfd_create("stream_fuzzer", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const Texts got = netsift::testing::gathered(path, {}, mode, gather, tuning);
  ::close(fd);
  const Texts want = netsift::testing::expected(text, mode, gather);
  if (got != want) mismatch("gathered in pieces", want, got);
  return 0;
}
