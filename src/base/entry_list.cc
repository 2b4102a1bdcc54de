#include "base/entry_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace netsift {
namespace {

// Addresses are 7 to 17 bytes: two overlapping fixed-size moves copy them
// without the call and length dispatch of a general memcpy.
void copyText(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n > 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace

EntryList::EntryList(std::initializer_list<std::string_view> entries) {
  for (std::string_view e : entries) push_back(e);
}

EntryList::EntryList(EntryList&& other) noexcept
    : form_(other.form_),
      chunks_(std::move(other.chunks_)),
      filled_(std::move(other.filled_)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      handles_(std::move(other.handles_)),
      blocks_(std::move(other.blocks_)),
      appended_(std::exchange(other.appended_, 0)),
      textCount_(std::exchange(other.textCount_, 0)) {
  other.form_ = Form::kIndexed;
  other.chunks_.clear();
  other.filled_.clear();
  other.handles_.clear();
  other.blocks_.clear();
}

EntryList& EntryList::operator=(EntryList&& other) noexcept {
  if (this != &other) {
    EntryList taken(std::move(other));
    std::swap(form_, taken.form_);
    std::swap(chunks_, taken.chunks_);
    std::swap(filled_, taken.filled_);
    std::swap(used_, taken.used_);
    std::swap(capacity_, taken.capacity_);
    std::swap(handles_, taken.handles_);
    std::swap(blocks_, taken.blocks_);
    std::swap(appended_, taken.appended_);
    std::swap(textCount_, taken.textCount_);
  }
  return *this;
}

void EntryList::push_back(std::string_view entry) {
  const Handle h = storeText(entry);
  if (form_ == Form::kTextsOnly) {
    ++textCount_;
  } else {
    appendHandle(h);
  }
}

void EntryList::reserveTexts(std::size_t bytes) {
  if (!chunks_.empty()) return;
  std::size_t capacity = kFirstChunkSize;
  while (capacity < bytes && capacity < kChunkSize) capacity *= 2;
  chunks_.push_back(allocateLarge<char>(capacity));
  capacity_ = capacity;
  used_ = 0;
}

void EntryList::makeRoom(std::size_t need) {
  if (!chunks_.empty() && capacity_ - used_ >= need) return;  // empty also after a move
  const std::size_t capacity =
      capacity_ == 0 ? kFirstChunkSize : std::min(2 * capacity_, kChunkSize);
  LargeArray<char> chunk = allocateLarge<char>(capacity);
  if (!chunks_.empty()) filled_.push_back(used_);
  chunks_.push_back(std::move(chunk));
  capacity_ = capacity;
  used_ = 0;
}

EntryList::Handle EntryList::storeText(std::string_view entry) {
  assert(entry.size() <= kMaxEntryLength);
  const std::size_t need = entry.size() + 1;  // the text and its line break
  makeRoom(need);
  char* at = chunks_.back().get() + used_;
  copyText(at, entry.data(), entry.size());
  at[entry.size()] = '\n';
  const std::uint64_t offset = ((chunks_.size() - 1) << kChunkBits) | used_;
  used_ += need;
  return (offset << kLengthBits) | entry.size();
}

void EntryList::appendLines(std::string_view lines, std::size_t count) {
  if (form_ == Form::kIndexed) {
    for (std::size_t end = lines.find('\n'); end != std::string_view::npos;
         end = lines.find('\n')) {
      push_back(lines.substr(0, end));
      lines.remove_prefix(end + 1);
    }
    return;
  }
  // A chunk takes whole lines only, as many as fit (the room made is enough
  // for the longest line): lines that do not fit are counted.
  while (!lines.empty()) {
    makeRoom(std::min(lines.size(), kMaxEntryLength + 1));
    std::size_t take = lines.size();
    std::size_t taken = count;
    if (take > capacity_ - used_) {
      take = lines.substr(0, capacity_ - used_).rfind('\n') + 1;
      assert(take != 0);
      taken = static_cast<std::size_t>(std::count(lines.begin(), lines.begin() + take, '\n'));
    }
    std::memcpy(chunks_.back().get() + used_, lines.data(), take);
    used_ += take;
    textCount_ += taken;
    count -= taken;
    lines.remove_prefix(take);
  }
}

void EntryList::takeChunks(EntryList& other) {
  if (other.chunks_.empty()) return;
  filled_.reserve(filled_.size() + other.filled_.size() + 1);
  chunks_.reserve(chunks_.size() + other.chunks_.size());
  if (!chunks_.empty()) filled_.push_back(used_);
  filled_.insert(filled_.end(), other.filled_.begin(), other.filled_.end());
  for (LargeArray<char>& chunk : other.chunks_) chunks_.push_back(std::move(chunk));
  used_ = other.used_;
  capacity_ = other.capacity_;
  other.chunks_.clear();
}

void EntryList::append(EntryList&& other) {
  if (other.empty()) {
    other = EntryList();
    return;
  }
  assert(other.form_ == form_);
  if (chunks_.empty() && empty()) {
    *this = std::move(other);
    return;
  }
  // The other list's chunks come after this list's, so its handles, which
  // number their chunks from 0, move up by the chunks already here.
  const Handle base = Handle{chunks_.size()} << (kLengthBits + kChunkBits);
  takeChunks(other);
  if (form_ == Form::kTextsOnly) {
    textCount_ += other.textCount_;
    other = EntryList();
    return;
  }
  // Joining the pieces of a large input moves millions of handles on one
  // thread, where fresh blocks would cost a page fault per 512 handles: the
  // other list's blocks are reused instead. Each fills the room left in the
  // last block here, and its remaining handles move down to its start,
  // which makes it the new last block.
  for (Handle h : other.handles_) appendHandle(h + base);
  other.handles_ = {};
  for (std::size_t b = 0; b < other.blocks_.size(); ++b) {
    Handle* from = other.blocks_[b].get();
    const std::size_t n =
        std::min(kBlockSize, other.appended_ - std::min(other.appended_, b << kBlockBits));
    std::size_t m = 0;  // handles that go into the room of the last block
    if (appended_ != blocks_.size() << kBlockBits) {
      const std::size_t at = appended_ & (kBlockSize - 1);
      m = std::min(n, kBlockSize - at);
      Handle* to = blocks_[appended_ >> kBlockBits].get() + at;
      for (std::size_t k = 0; k < m; ++k) to[k] = from[k] + base;
      appended_ += m;
    }
    if (m == n) {
      other.blocks_[b].reset();
      continue;
    }
    for (std::size_t k = 0; k < n - m; ++k) from[k] = from[k + m] + base;
    blocks_.push_back(std::move(other.blocks_[b]));
    appended_ += n - m;
  }
  other = EntryList();
}

void EntryList::truncate(std::size_t n) {
  assert(form_ == Form::kIndexed);
  if (n >= size()) return;
  if (n <= handles_.size()) {
    handles_.resize(n);
    blocks_.clear();
    appended_ = 0;
  } else {
    appended_ = n - handles_.size();
    blocks_.resize((appended_ + kBlockSize - 1) >> kBlockBits);
  }
  // The bytes of dropped entries stay in their chunk until the list ends; a
  // rollback is rare and short, so reclaiming them is not worth the bookkeeping.
}

EntryList::Mark EntryList::mark() const { return {size(), chunks_.size(), used_, capacity_}; }

void EntryList::truncate(const Mark& mark) {
  if (form_ == Form::kTextsOnly) {
    textCount_ = std::min(textCount_, mark.entries);
  } else {
    truncate(mark.entries);
  }
  // Everything added since the mark lies after it in storage: the chunks
  // begun since are freed, and the last one kept is used up to the mark.
  if (chunks_.size() < mark.chunks) return;
  chunks_.resize(mark.chunks);
  filled_.resize(mark.chunks == 0 ? 0 : mark.chunks - 1);
  used_ = mark.used;
  capacity_ = mark.capacity;
}

void EntryList::clear() {
  textCount_ = 0;
  filled_.clear();
  handles_.clear();
  if (blocks_.size() > 1) blocks_.resize(1);
  appended_ = 0;
  // A list of one chunk keeps it, whatever its size; one of several lets
  // them all go, as the size of its first is no longer known.
  if (chunks_.size() > 1) {
    chunks_.clear();
    capacity_ = 0;
  }
  used_ = 0;
}

void EntryList::settle() {
  assert(form_ == Form::kIndexed);
  // Reserving the whole length first means handles_ grows at most once, and
  // not at all in the usual case where it is empty here.
  handles_.reserve(handles_.size() + appended_);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::size_t count = std::min(kBlockSize, appended_ - (b << kBlockBits));
    handles_.insert(handles_.end(), blocks_[b].get(), blocks_[b].get() + count);
    blocks_[b].reset();
  }
  blocks_.clear();
  appended_ = 0;
}

}  // namespace netsift
