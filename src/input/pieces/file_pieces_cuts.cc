// Where the pieces of readFilePieces() start (file_pieces.h): each window read
// once for both pieces it bounds, and kept from the next piece to join on,
// those of a stretch read in order as one range.
#include <algorithm>
#include <memory>
#include <mutex>

#include "input/pieces/file_pieces_internal.h"

namespace netsift::file_pieces_internal {

Boundary FilePieces::findBoundary(std::size_t k, char* scratch) {
  const std::uint64_t at = nominal(k);
  // Past what offsets can say, the file has surely ended.
  if (at == kNoEnd) return {Boundary::kPastEnd, 0};
  const std::size_t window = std::max<std::size_t>(tuning_.cutWindow, 1);
  std::unique_ptr<char[]> own;
  if (window > tuning_.blockSize) {
    own = std::make_unique_for_overwrite<char[]>(window);
    scratch = own.get();
  }
  const ssize_t n = preadRetrying(seams_, fd_, scratch, window, at);
  if (n == 0) return {Boundary::kPastEnd, 0};
  // A window that cannot be read holds no cut.
  if (n < 0 || isCut_ == nullptr) return {Boundary::kNone, 0};
  const char* found = std::find_if(scratch, scratch + n, isCut_);
  if (found == scratch + n) return {Boundary::kNone, 0};
  return {Boundary::kAt, at + static_cast<std::uint64_t>(found - scratch) + 1};
}

Boundary FilePieces::knownBoundary(std::size_t k) const {
  if (k >= noCutFrom_ && k < noCutTo_) return {Boundary::kNone, 0};
  if (k == stretchEndAt_) return stretchEnd_;
  if (k >= windowBase_ && k - windowBase_ < windows_.size()) return windows_[k - windowBase_];
  return {};
}

Boundary FilePieces::boundary(std::size_t k, char* scratch, bool inStretch) {
  {
    const std::lock_guard<std::mutex> lock(boundaryMutex_);
    const Boundary known = knownBoundary(k);
    if (known.kind != Boundary::kUnknown) {
      if (inStretch && known.kind == Boundary::kNone) noCutTo_ = k + 1;
      return known;
    }
  }
  const Boundary found = findBoundary(k, scratch);
  const std::lock_guard<std::mutex> lock(boundaryMutex_);
  // The first to read a window decides for both pieces it bounds.
  const Boundary known = knownBoundary(k);
  if (known.kind != Boundary::kUnknown) {
    if (inStretch && known.kind == Boundary::kNone) noCutTo_ = k + 1;
    return known;
  }
  if (inStretch) {
    // The stretch's windows come in order, each right after the range.
    if (found.kind == Boundary::kNone) {
      noCutTo_ = k + 1;
    } else {
      stretchEndAt_ = k;
      stretchEnd_ = found;
    }
  } else if (k >= windowBase_) {
    if (k - windowBase_ >= windows_.size()) windows_.resize(k - windowBase_ + 1);
    windows_[k - windowBase_] = found;
  }
  return found;
}

void FilePieces::forgetJoinedWindows(std::size_t joined) {
  const std::lock_guard<std::mutex> lock(boundaryMutex_);
  for (; windowBase_ < joined; ++windowBase_) {
    if (!windows_.empty()) windows_.pop_front();
  }
}

}  // namespace netsift::file_pieces_internal
