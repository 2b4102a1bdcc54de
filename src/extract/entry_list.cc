#include "extract/entry_list.h"

#include <cassert>
#include <cstring>

namespace netsift {

EntryList::EntryList(std::initializer_list<std::string_view> entries) {
  for (std::string_view e : entries) push_back(e);
}

void EntryList::push_back(std::string_view entry) {
  assert(entry.size() <= kMaxEntryLength);
  const std::size_t need = entry.size() + 1;  // the text and its line break
  if (kChunkSize - used_ < need) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    used_ = 0;
  }
  char* at = chunks_.back().get() + used_;
  std::memcpy(at, entry.data(), entry.size());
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
