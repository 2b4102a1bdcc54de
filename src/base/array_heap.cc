#include "base/array_heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <new>

#include "base/large_array.h"

namespace netsift {

// A block: this header, then its room. The header's first word belongs to
// the block before: its size, while that one is free (a free block's
// size at its end, so the block after finds where it starts). A free
// block keeps its list's links in its room.
struct ArrayHeap::Block {
  std::size_t sizeBefore;
  std::size_t sizeAndFlags;  // the block's bytes, header included, and kFree, kBeforeFree
  Block* next;               // free blocks only
  Block* previous;
};

namespace {

constexpr std::size_t kFree = 1;
constexpr std::size_t kBeforeFree = 2;
constexpr std::size_t kFlags = kFree | kBeforeFree;
constexpr std::size_t kHeader = 2 * sizeof(std::size_t);
static_assert(kHeader % ArrayHeap::kAlignment == 0);
// The least a block can be: its header and a free block's links.
constexpr std::size_t kMinBlock = 32;
// The spans mapped: at least this, and a quarter of what is mapped
// already (up to kMostSpan), so that a large heap is a few dozen spans
// and a small one does not reserve much it never uses: the room a span
// holds unused counts against a limit on the address space (ulimit -v),
// as what malloc() keeps does not. Whole pages.
constexpr std::size_t kLeastSpan = std::size_t{4} << 20;
constexpr std::size_t kMostSpan = std::size_t{16} << 20;
constexpr std::size_t kPage = 4096;
// What releaseAll() discards a task.
constexpr std::size_t kReleaseSlice = std::size_t{8} << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

template <typename Block>
std::size_t sizeOf(const Block* block) {
  return block->sizeAndFlags & ~kFlags;
}

// The block `bytes` on from `block` (back, where negative).
template <typename Block>
Block* blockAt(Block* block, std::ptrdiff_t bytes) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + bytes);
}

// The list a block of `size` bytes belongs in: the power of two at or
// below it, and the next four bits.
struct ListIndex {
  unsigned top;
  unsigned sub;
};

template <unsigned kSubBits>
ListIndex listOf(std::size_t size) {
  // No block is below 2^kSubBits bytes; the bit or'ed in keeps the shift
  // defined whatever the size.
  const auto top = static_cast<unsigned>(std::bit_width(size | (std::size_t{1} << kSubBits)) - 1);
  const auto sub = static_cast<unsigned>((size >> (top - kSubBits)) & ((1u << kSubBits) - 1));
  return {top, sub};
}

}  // namespace

ArrayHeap::~ArrayHeap() { unmapSpans(); }

std::vector<std::pair<char*, std::size_t>> ArrayHeap::releaseSlices() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<char*, std::size_t>> slices;
  for (const auto& [base, bytes] : spans_) {
    for (std::size_t at = 0; at < bytes; at += kReleaseSlice)
      slices.emplace_back(static_cast<char*>(base) + at, std::min(kReleaseSlice, bytes - at));
  }
  return slices;
}

void ArrayHeap::discardPages(const std::pair<char*, std::size_t>& slice) noexcept {
  // Unlike munmap(), which holds the address space's lock for writing
  // while it frees, this takes it for reading: slices discarded on several
  // threads free their pages at once. Failure leaves them to munmap().
  ::madvise(slice.first, slice.second, MADV_DONTNEED);
}

void ArrayHeap::unmapSpans() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [base, bytes] : spans_) ::munmap(base, bytes);
  spans_.clear();
  mapped_ = 0;
  classMap_ = 0;
  std::fill(std::begin(subMap_), std::end(subMap_), std::uint16_t{0});
  for (auto& lists : lists_) std::fill(std::begin(lists), std::end(lists), nullptr);
}

std::size_t ArrayHeap::mappedBytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return mapped_;
}

void* ArrayHeap::allocate(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
  const std::size_t size = std::max(kMinBlock, roundUp(bytes, kAlignment) + kHeader);
  const std::lock_guard<std::mutex> lock(mutex_);
  Block* block = takeFree(size);
  if (block == nullptr) block = addSpan(size);
  block->sizeAndFlags &= ~kFree;
  blockAt(block, static_cast<std::ptrdiff_t>(sizeOf(block)))->sizeAndFlags &= ~kBeforeFree;
  splitTail(block, size);
  return reinterpret_cast<char*>(block) + kHeader;
}

void ArrayHeap::free(void* p) noexcept {
  if (p == nullptr) return;
  Block* const block = blockAt(static_cast<Block*>(p), -static_cast<std::ptrdiff_t>(kHeader));
  const std::lock_guard<std::mutex> lock(mutex_);
  insertFree(mergeWithNeighbours(block));
}

void ArrayHeap::shrink(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  Block* const block = blockAt(static_cast<Block*>(p), -static_cast<std::ptrdiff_t>(kHeader));
  const std::size_t size = std::max(kMinBlock, roundUp(bytes, kAlignment) + kHeader);
  const std::lock_guard<std::mutex> lock(mutex_);
  splitTail(block, size);
}

ArrayHeap::Block* ArrayHeap::takeFree(std::size_t size) {
  // Rounded up to the next list's least size, so that any block of the
  // list found fits (allocate() keeps sizes far below where that would
  // overflow).
  const unsigned step = listOf<kSubBits>(size).top - kSubBits;
  ListIndex at = listOf<kSubBits>(size + (std::size_t{1} << step) - 1);
  unsigned subs = subMap_[at.top] & (~0u << at.sub) & 0xffffu;
  if (subs == 0) {
    const std::uint64_t tops =
        at.top + 1 >= kClasses ? 0 : classMap_ & (~std::uint64_t{0} << (at.top + 1));
    if (tops == 0) return nullptr;
    at.top = static_cast<unsigned>(std::countr_zero(tops));
    subs = subMap_[at.top];
  }
  at.sub = static_cast<unsigned>(std::countr_zero(subs));
  Block* const block = lists_[at.top][at.sub];
  removeFree(block);
  return block;
}

ArrayHeap::Block* ArrayHeap::addSpan(std::size_t size) {
  // The span ends in a header of a block that is never free, so that no
  // block merges past it.
  const std::size_t least = roundUp(size + kHeader, kPage);
  std::size_t bytes =
      roundUp(std::max(std::clamp(mapped_ / 4, kLeastSpan, kMostSpan), least), kPage);
  spans_.reserve(spans_.size() + 1);
  char* base = nullptr;
  try {
    base = static_cast<char*>(mapPages(bytes));
  } catch (const std::bad_alloc&) {
    // Under a limit on the address space, a span of the request alone
    // may fit where a larger one does not: a run that fits is not failed
    // for the room the heap meant to keep in hand.
    if (bytes == least) throw;
    bytes = least;
    base = static_cast<char*>(mapPages(bytes));
  }
  spans_.emplace_back(base, bytes);
  mapped_ += bytes;
  auto* const block = reinterpret_cast<Block*>(base);
  block->sizeAndFlags = bytes - kHeader;
  blockAt(block, static_cast<std::ptrdiff_t>(bytes - kHeader))->sizeAndFlags = 0;
  return block;
}

void ArrayHeap::insertFree(Block* block) {
  const std::size_t size = sizeOf(block);
  block->sizeAndFlags |= kFree;
  Block* const after = blockAt(block, static_cast<std::ptrdiff_t>(size));
  after->sizeBefore = size;
  after->sizeAndFlags |= kBeforeFree;
  const ListIndex at = listOf<kSubBits>(size);
  Block*& head = lists_[at.top][at.sub];
  block->previous = nullptr;
  block->next = head;
  if (head != nullptr) head->previous = block;
  head = block;
  subMap_[at.top] = static_cast<std::uint16_t>(subMap_[at.top] | (1u << at.sub));
  classMap_ |= std::uint64_t{1} << at.top;
}

void ArrayHeap::removeFree(Block* block) {
  const ListIndex at = listOf<kSubBits>(sizeOf(block));
  if (block->previous != nullptr) {
    block->previous->next = block->next;
  } else {
    lists_[at.top][at.sub] = block->next;
  }
  if (block->next != nullptr) block->next->previous = block->previous;
  if (lists_[at.top][at.sub] == nullptr) {
    subMap_[at.top] = static_cast<std::uint16_t>(subMap_[at.top] & ~(1u << at.sub));
    if (subMap_[at.top] == 0) classMap_ &= ~(std::uint64_t{1} << at.top);
  }
}

void ArrayHeap::splitTail(Block* block, std::size_t size) {
  const std::size_t flags = block->sizeAndFlags & kFlags;
  const std::size_t total = sizeOf(block);
  if (total < size + kMinBlock) return;
  block->sizeAndFlags = size | flags;
  Block* const rest = blockAt(block, static_cast<std::ptrdiff_t>(size));
  rest->sizeAndFlags = total - size;  // in use, after a block in use
  insertFree(mergeWithNeighbours(rest));
}

ArrayHeap::Block* ArrayHeap::mergeWithNeighbours(Block* block) {
  std::size_t size = sizeOf(block);
  Block* const after = blockAt(block, static_cast<std::ptrdiff_t>(size));
  if ((after->sizeAndFlags & kFree) != 0) {
    removeFree(after);
    size += sizeOf(after);
  }
  if ((block->sizeAndFlags & kBeforeFree) != 0) {
    Block* const before = blockAt(block, -static_cast<std::ptrdiff_t>(block->sizeBefore));
    removeFree(before);
    size += sizeOf(before);
    block = before;
  }
  // Free blocks never meet: the block before this one is in use.
  block->sizeAndFlags = size;
  return block;
}

}  // namespace netsift
