// EntryCounts' sorted end (entry_counts.h): the ranges, settled, handed out
// in order, as counts or as printed lines written on all threads.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/parallel.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/entry_key.h"

namespace netsift {

using entry_counts_internal::countOf;
using entry_counts_internal::keyOf;

namespace {

// The bytes of repeated lines a range's thread writes, beyond each line
// once; the rest are written as the range is handed out.
constexpr std::size_t kRepeatRoom = std::size_t{1} << 20;

// The text room a range of `keys` distinct keys needs.
std::size_t textRoomFor(std::size_t keys, bool repeats) {
  return keys * (kMaxKeyedLength + 1) + kEntryTextRoom + (repeats ? kRepeatRoom : 0);
}

}  // namespace

void EntryCounts::writeRange(const Range& range, bool repeats, Lane& lane) {
  const std::size_t n = range.sortedSize;
  const std::size_t room = textRoomFor(n, repeats);
  if (room > lane.textRoom) {
    lane.text.reset();
    lane.textRoom = 0;
    lane.text = allocateChars(room);
    lane.textRoom = room;
  }
  lane.pieces.clear();
  char* const text = lane.text.get();
  const std::uint64_t* const sorted = range.sorted.get();
  std::size_t h = 0;
  std::size_t end = 0;
  std::size_t spare = repeats ? kRepeatRoom : 0;  // room left for repeated lines
  // Lines written once or as often as counted lie back to back and go out
  // as one run; a line still to be repeated goes out on its own.
  std::size_t runFrom = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = end;
    end += entryText(mode_, keyOf(sorted[i]), text + end);
    text[end++] = '\n';
    const std::uint64_t count = countOf(sorted[i], range.heavy.data(), h);
    // A repeated line that fits is written as often as it was counted here,
    // on this thread, and then counts as one run of lines.
    const std::size_t length = end - from;
    if (!repeats || count < 2) continue;
    if ((count - 1) <= spare / length) {
      for (std::uint64_t k = 1; k < count; ++k, end += length)
        std::memcpy(text + end, text + from, length);
      spare -= static_cast<std::size_t>(count - 1) * length;
      continue;
    }
    if (runFrom != from) lane.pieces.push_back({runFrom, from, 0});
    lane.pieces.push_back({from, end, count});
    runFrom = end;
  }
  if (runFrom != end) lane.pieces.push_back({runFrom, end, 0});
}

void EntryCounts::visitSorted(bool lines, bool repeats,
                              const std::function<void(const Range&, const Lane&)>& take) {
  settleAll();
  std::size_t total = 0;
  std::size_t largest = 0;
  for (const Range& range : ranges_) {
    total += range.sortedSize;
    largest = std::max(largest, range.sortedSize);
  }
  // A round of ranges at a time, one a lane, handed out in order. Each
  // lane's text has room for the largest range; where memory is short for
  // that many (under an address-space limit), one lane on the calling
  // thread, so that a run that fits with one lane never fails for the room
  // the others would have taken.
  std::size_t laneCount =
      lines ? std::clamp<std::size_t>(total / kMinItemsPerThread, 1, workers_->threads()) : 1;
  std::vector<Lane> lanes;
  auto makeLanes = [&] {
    lanes.resize(laneCount);
    if (!lines) return;
    for (Lane& lane : lanes) {
      lane.textRoom = textRoomFor(largest, repeats);
      lane.text = allocateChars(lane.textRoom);
    }
  };
  try {
    makeLanes();
  } catch (const std::bad_alloc&) {
    if (laneCount == 1) throw;
    lanes.clear();
    laneCount = 1;
    makeLanes();
  }
  const std::size_t ranges = ranges_.size();
  for (std::size_t first = 0; first < ranges; first += laneCount) {
    const std::size_t round = std::min(laneCount, ranges - first);
    if (lines) {
      if (round > 1) {
        workers_->run(round,
                      [&](std::size_t l) { writeRange(ranges_[first + l], repeats, lanes[l]); });
      } else {
        writeRange(ranges_[first], repeats, lanes[0]);
      }
    }
    for (std::size_t l = 0; l < round; ++l) {
      take(ranges_[first + l], lanes[l]);
      ranges_[first + l] = Range(&heap_);
    }
  }
  lanes.clear();
  ranges_.clear();
  // Nothing holds the heap's memory now: it goes back on every thread.
  heap_.releaseAll([this](std::size_t parts, const auto& task) { workers_->run(parts, task); });
  ranges_.emplace_back(&heap_);
  indexRanges();
}

void EntryCounts::forEachSorted(const std::function<void(std::string_view, std::uint64_t)>& emit) {
  // Texts without a key are merged in by their place in the order.
  auto other = others_.begin();
  char text[kEntryTextRoom];
  visitSorted(false, false, [&](const Range& range, const Lane&) {
    std::size_t h = 0;
    for (std::size_t i = 0; i < range.sortedSize; ++i) {
      const std::uint64_t word = range.sorted[i];
      const std::uint64_t count = countOf(word, range.heavy.data(), h);
      const std::string_view t(text, entryText(mode_, keyOf(word), text));
      for (; other != others_.end() && std::string_view(other->first) < t; ++other) {
        emit(other->first, other->second);
      }
      emit(t, count);
    }
  });
  for (; other != others_.end(); ++other) emit(other->first, other->second);
  others_.clear();
}

void EntryCounts::forEachSortedRun(const std::function<void(std::string_view)>& emit, bool once) {
  // A line repeated: copies of it fill this buffer, handed out as often as
  // needed. The copies are made by doubling (a line of a pool of a thousand
  // repeats tens of thousands of times, and appending it a copy at a time
  // cost more than writing the copies out), and the buffer is large enough
  // that its writes, which go out as they are, are few.
  constexpr std::size_t kRepeatBytes = std::size_t{1} << 20;
  std::string repeated;
  auto emitRepeated = [&](std::string_view line, std::uint64_t count) {
    if (count == 0) return;
    if (count <= 2) {
      for (std::uint64_t i = 0; i < count; ++i) emit(line);
      return;
    }
    const std::uint64_t perBuffer = std::max<std::uint64_t>(1, kRepeatBytes / line.size());
    const std::size_t bytes = static_cast<std::size_t>(std::min(perBuffer, count)) * line.size();
    repeated.reserve(bytes);
    repeated.assign(line);
    while (repeated.size() < bytes) {
      // From the buffer's own start into its reserved room: no reallocation.
      repeated.append(repeated.data(), std::min(repeated.size(), bytes - repeated.size()));
    }
    for (; count >= perBuffer; count -= perBuffer) emit(repeated);
    if (count != 0) emit(std::string_view(repeated).substr(0, count * line.size()));
  };
  if (!others_.empty()) {
    std::string line;
    forEachSorted([&](std::string_view text, std::uint64_t count) {
      line.assign(text);
      line += '\n';
      emitRepeated(line, once ? 1 : count);
    });
    return;
  }
  visitSorted(true, !once, [&](const Range&, const Lane& lane) {
    const char* const text = lane.text.get();
    for (const LanePiece& piece : lane.pieces) {
      const std::string_view bytes(text + piece.from, piece.to - piece.from);
      if (piece.repeats == 0) {
        emit(bytes);
      } else {
        emitRepeated(bytes, piece.repeats);
      }
    }
  });
}

}  // namespace netsift
