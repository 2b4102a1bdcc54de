// An ordered list of entries: addresses as the exact bytes that matched.
//
// The texts are stored back to back in large chunks that never move, each text
// followed by a line break, so a list costs its bytes plus eight bytes per entry
// and never copies its texts as it grows. A view returned by operator[] stays
// valid as long as the list lives and is not truncated below that entry.
//
// Order lives in the handle array alone: sorting or filtering a list permutes
// or shortens handles() and leaves the texts where they are.
//
// A list that grows keeps its new handles in fixed-size blocks, never moved,
// so growing never copies them and never holds two copies at once, as a
// doubling vector would: the peak memory of a long list is its size. The
// first call of handles() moves them into the one vector it returns.
//
// Lists found in parts (pieces of one input, say) are joined with append(),
// which takes over the other list's chunks without copying a text.
//
// A list that will only ever be printed in the order it was filled can be
// made of Form::kTextsOnly: it keeps no handles at all, so it costs its bytes
// alone, and its chunks, filled back to back, already are the printed lines.
// Such a list is filled (push_back(), append()), measured (size()), cut back
// (truncate() to a Mark) and printed (forEachRun()); it has no operator[],
// line(), handles() or iteration, and nothing sorts or filters it.
//
//   EntryList list;
//   list.push_back("10.0.0.1");
//   list.push_back("10.0.0.2");
//   list[1] == "10.0.0.2"
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "base/large_array.h"

namespace netsift {

class EntryList {
 public:
  // One entry: its offset in the chunk store and its length, packed.
  using Handle = std::uint64_t;
  // The order of the entries (handles()); long ones are backed by huge pages.
  using Handles = std::vector<Handle, LargeAllocator<Handle>>;

  // The longest entry a list holds; addresses are at most 17 bytes.
  static constexpr std::size_t kMaxEntryLength = 255;

  // Whether a list keeps a handle for each entry (see above).
  enum class Form { kIndexed, kTextsOnly };

  // Where a list ends at one moment, to truncate() it back to later.
  struct Mark {
    std::size_t entries = 0;
    std::size_t chunks = 0;    // chunks in use
    std::size_t used = 0;      // bytes used in the last of them
    std::size_t capacity = 0;  // and its size
  };

  EntryList() = default;
  explicit EntryList(Form form) : form_(form) {}
  EntryList(std::initializer_list<std::string_view> entries);
  // A list moved from is empty.
  EntryList(EntryList&& other) noexcept;
  EntryList& operator=(EntryList&& other) noexcept;
  // Lists are handed from stage to stage, not copied.
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;

  // Appends a copy of `entry` (at most kMaxEntryLength bytes).
  void push_back(std::string_view entry);

  // Appends `count` entries given as their lines: `lines` is each entry
  // followed by "\n", back to back. The same as push_back() of each, but
  // for a list of Form::kTextsOnly the lines are copied as they are, at
  // once if they take at most roomLeft() bytes.
  void appendLines(std::string_view lines, std::size_t count);
  // The bytes of texts and line breaks that fit before a new chunk is made.
  std::size_t roomLeft() const { return chunks_.empty() ? 0 : capacity_ - used_; }

  // Appends the entries of `other`, in order, after those of this list, and
  // leaves `other` empty. The texts stay where they are; views into `other`
  // remain valid as views into this list.
  void append(EntryList&& other);

  Form form() const { return form_; }
  std::size_t size() const {
    return form_ == Form::kTextsOnly ? textCount_ : handles_.size() + appended_;
  }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t i) const { return text(handleAt(i)); }
  // Entry i followed by its line break, ready to print.
  std::string_view line(std::size_t i) const {
    std::string_view t = text(handleAt(i));
    return {t.data(), t.size() + 1};
  }

  // Drops every entry from position `n` on (no-op if n >= size()).
  void truncate(std::size_t n);

  // The end of the list as it stands, and a return to it: truncate(mark)
  // drops every entry added since mark() and frees the chunks they took.
  // In between, only push_back() and append() may change the list.
  Mark mark() const;
  void truncate(const Mark& mark);

  // Calls fn(run) with the printed lines of the list (each entry followed by
  // its line break), in order, as a few long runs: lines that lie back to
  // back in storage, as all do in a list left in input order, form one run.
  template <typename Fn>
  void forEachRun(Fn&& fn) const;

  // Drops every entry and frees all storage but the first block and, if it
  // is the only one, the chunk of texts, which the next entries reuse; every
  // view into the list becomes invalid. For a list refilled again and again,
  // such as a scratch list or the entries of one piece of input.
  void clear();

  // Makes the first chunk room for `bytes` bytes of texts and line breaks
  // (up to the largest chunk), for a list about to be filled with that much;
  // does nothing once a text is stored.
  void reserveTexts(std::size_t bytes);

  // The order of the entries. Permuting or shortening this vector reorders or
  // drops entries; only handles that came from this list may be put in it.
  // The vector stays valid until the list is next changed by push_back(),
  // append() or truncate().
  Handles& handles() {
    assert(form_ == Form::kIndexed);
    if (appended_ != 0) settle();
    return handles_;
  }
  std::string_view text(Handle h) const {
    return {
        chunks_[h >> (kLengthBits + kChunkBits)].get() + ((h >> kLengthBits) & (kChunkSize - 1)),
        lengthOf(h)};
  }
  // The length of the text of `h`, known from the handle alone.
  static std::size_t lengthOf(Handle h) { return static_cast<std::size_t>(h & kLengthMask); }

  // Iteration yields std::string_view, in list order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const EntryList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const EntryList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // The entries as views, in list order (handy in tests).
  std::vector<std::string_view> views() const { return {begin(), end()}; }

 private:
  Handle storeText(std::string_view entry);
  // Makes the last chunk one with room for `need` bytes.
  void makeRoom(std::size_t need);

  static constexpr unsigned kLengthBits = 8;
  static constexpr std::uint64_t kLengthMask = (1u << kLengthBits) - 1;
  static constexpr unsigned kChunkBits = 21;  // 2 MiB chunks: one huge page each
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  // Chunks start small and double up to kChunkSize, so that short lists stay
  // small; offsets within any chunk fit in kChunkBits.
  static constexpr std::size_t kFirstChunkSize = std::size_t{1} << 14;

  // Handles appended since the last settle() live in blocks of this many.
  static constexpr unsigned kBlockBits = 16;  // 512 KiB a block
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  // Blocks are large arrays, mapped on their own, so each one freed goes
  // back to the system at once rather than stay in the allocator's heap
  // while the vector it was copied into grows.
  using Block = LargeArray<Handle>;
  static Block newBlock() { return allocateLarge<Handle>(kBlockSize); }

  // The bytes used in chunk c.
  std::size_t usedIn(std::size_t c) const { return c + 1 < chunks_.size() ? filled_[c] : used_; }

  Handle handleAt(std::size_t i) const {
    if (i < handles_.size()) return handles_[i];
    i -= handles_.size();
    return blocks_[i >> kBlockBits][i & (kBlockSize - 1)];
  }
  void appendHandle(Handle h) {
    if (appended_ == blocks_.size() << kBlockBits) blocks_.push_back(newBlock());
    blocks_[appended_ >> kBlockBits][appended_ & (kBlockSize - 1)] = h;
    ++appended_;
  }
  // Moves the chunks of `other` after those of this list.
  void takeChunks(EntryList& other);
  // Moves the blocks' handles to the end of handles_, freeing each block
  // once it is copied.
  void settle();

  Form form_ = Form::kIndexed;
  std::vector<LargeArray<char>> chunks_;
  std::vector<std::size_t> filled_;  // bytes used in each chunk but the last
  std::size_t used_ = 0;             // bytes used in the last chunk
  std::size_t capacity_ = 0;         // the size of the last chunk
  Handles handles_;                  // the first entries, in order
  std::vector<Block> blocks_;        // then these, in order
  std::size_t appended_ = 0;         // handles in blocks_
  std::size_t textCount_ = 0;        // entries of a kTextsOnly list
};

template <typename Fn>
void EntryList::forEachRun(Fn&& fn) const {
  if (form_ == Form::kTextsOnly) {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      if (usedIn(c) != 0) fn(std::string_view(chunks_[c].get(), usedIn(c)));
    }
    return;
  }
  const std::size_t n = size();
  for (std::size_t i = 0; i < n;) {
    const std::string_view first = line(i);
    const char* end = first.data() + first.size();
    for (++i; i < n; ++i) {
      const std::string_view next = line(i);
      if (next.data() != end) break;
      end += next.size();
    }
    fn(std::string_view(first.data(), static_cast<std::size_t>(end - first.data())));
  }
}

}  // namespace netsift
