// For the tests and the fuzzer of scanInput(): the entries gathered through
// each kind of sink, from a file or from a pipe, and what one scan of the
// whole text gives for each.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/os/hash_seed.h"
#include "cli/entry_sink.h"
#include "cli/scan_input.h"
#include "extract/scan/scanner.h"
#include "support/entry_texts.h"

namespace netsift::testing {

// How the entries are gathered: every one in order (as printed), the first
// occurrences (-u), or counted and sorted (-s).
enum class Gather { kEvery, kFirstSeen, kCounted };
inline constexpr Gather kEveryGathering[] = {Gather::kEvery, Gather::kFirstSeen, Gather::kCounted};

// The entries scanInput() gives through the sink for `gather`. Only that
// sink is made, and lines are kept as a printing run keeps them (texts
// only).
inline Texts gathered(const std::string& fileName, const std::vector<std::string>& listed,
                      Mode mode, Gather gather, const ReadTuning& tuning, bool* ok = nullptr) {
  ListSink list(EntryList::Form::kTextsOnly);
  bool scanned = false;
  Texts texts;
  if (gather == Gather::kEvery) {
    scanned = scanInput(fileName, listed, mode, list, tuning);
  } else if (gather == Gather::kFirstSeen) {
    FirstSeenSink firstSeen(mode, KeyHash(drawHashSeed()), list);
    scanned = scanInput(fileName, listed, mode, firstSeen, tuning);
  } else {
    CountSink counting(mode, KeyHash(drawHashSeed()));
    scanned = scanInput(fileName, listed, mode, counting, tuning);
    counting.counts().forEachSorted([&texts](std::string_view text, std::uint64_t count) {
      texts.insert(texts.end(), count, std::string(text));
    });
  }
  if (ok != nullptr) *ok = scanned;
  if (gather != Gather::kCounted) texts = textsOf(list.release());
  return texts;
}

// Writes `text` into a pipe from a thread of its own, in writes of random
// sizes (from 1 byte to a few times `largest`) with a short pause now and
// then, so that the reader finds the pipe empty at random places, and then
// closes it. path() names the read end, for scanInput() to open.
class PipeWriter {
 public:
  PipeWriter(std::string text, std::uint32_t seed, std::size_t largest)
      : text_(std::move(text)), seed_(seed), largest_(std::max<std::size_t>(largest, 1)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    writer_ = std::thread([this] { writeAll(); });
  }
  // Reads what the run left unread, so that the writer always ends.
  ~PipeWriter() {
    if (read_ >= 0) {
      char sink[4096];
      while (::read(read_, sink, sizeof sink) > 0) {
      }
    }
    if (writer_.joinable()) writer_.join();
    if (read_ >= 0) ::close(read_);
  }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  std::string path() const { return "/proc/self/fd/" + std::to_string(read_); }

 private:
  void writeAll() {
    std::uint32_t state = seed_;
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 8;
    };
    for (std::size_t at = 0; at < text_.size();) {
      const std::uint32_t r = next();
      const std::size_t most = r % 4 == 0 ? 3 * largest_ : largest_;
      const std::size_t size = std::min<std::size_t>(1 + next() % most, text_.size() - at);
      const ssize_t n = ::write(write_, text_.data() + at, size);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
      if (r % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(10 + next() % 100));
    }
    ::close(write_);
  }

  const std::string text_;
  const std::uint32_t seed_;
  const std::size_t largest_;
  int read_ = -1;
  int write_ = -1;
  std::thread writer_;
};

// Where the text comes from: a file (read in pieces where the tuning says
// so), or a pipe that a writer fills as PipeWriter does.
enum class Source { kFile, kPipe };
inline constexpr Source kEverySource[] = {Source::kFile, Source::kPipe};
inline const char* nameOf(Source source) { return source == Source::kFile ? "file" : "pipe"; }

// gathered() for `text` from `source`; a file is written to `filePath`.
// `seed` chooses the writes of a pipe.
inline Texts gatheredFrom(Source source, const std::string& text, const std::string& filePath,
                          Mode mode, Gather gather, const ReadTuning& tuning,
                          std::uint32_t seed = 1) {
  if (source == Source::kFile) return gathered(filePath, {}, mode, gather, tuning);
  const std::size_t piece = tuning.pieceSize != 0 ? tuning.pieceSize : std::size_t{512} << 10;
  PipeWriter pipe(text, seed, std::max<std::size_t>(2 * piece, 64));
  return gathered(pipe.path(), {}, mode, gather, tuning);
}

// What one scan of the whole `text` gives for `gather`, by standard
// containers alone: a hash set keeps first occurrences, std::sort orders
// (byte-wise, as std::string compares) with every repeat kept.
inline Texts expected(std::string_view text, Mode mode, Gather gather) {
  Texts texts = textsOf(findAddresses(text, mode));
  if (gather == Gather::kCounted) std::sort(texts.begin(), texts.end());
  if (gather != Gather::kFirstSeen) return texts;
  std::unordered_set<std::string> seen;
  Texts firsts;
  for (std::string& t : texts) {
    if (seen.insert(t).second) firsts.push_back(std::move(t));
  }
  return firsts;
}

}  // namespace netsift::testing
