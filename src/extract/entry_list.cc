#include "extract/entry_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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

void EntryList::push_back(std::string_view entry) {
  assert(entry.size() <= kMaxEntryLength);
  const std::size_t need = entry.size() + 1;          // the text and its line break
  if (chunks_.empty() || capacity_ - used_ < need) {  // empty also after a move
    capacity_ = capacity_ == 0 ? kFirstChunkSize : std::min(2 * capacity_, kChunkSize);
    chunks_.push_back(allocateLarge<char>(capacity_));
    used_ = 0;
  }
  char* at = chunks_.back().get() + used_;
  copyText(at, entry.data(), entry.size());
  at[entry.size()] = '\n';
  const std::uint64_t offset = ((chunks_.size() - 1) << kChunkBits) | used_;
  handles_.push_back((offset << kLengthBits) | entry.size());
  used_ += need;
}

void EntryList::truncate(std::size_t n) {
  if (n < handles_.size()) handles_.resize(n);
  // The bytes of dropped entries stay in their chunk until the list ends; a
  // rollback is rare and short, so reclaiming them is not worth the bookkeeping.
}

}  // namespace netsift
