#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "extract/sort_key.h"
#include "extract/text_list.h"
#include "extract/text_set.h"

namespace netsift {
namespace {

// uniqueIfSorted() on one thread: keeps each entry whose text differs from
// the one before. Returns false where the list is found unsorted, having
// dropped only repeats of the entry just before them, which unique() drops
// anyway; the entries still to look at stay in place.
bool uniqueIfSortedInOrder(EntryList& list) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  if (n == 0) return true;
  SortKey previous = makeKey(list, handles[0]);
  std::size_t kept = 1;
  const std::size_t end =
      forEachKeyAhead(list, handles.data(), 1, n, [&](std::size_t i, const SortKey& k) {
        if (keyLess(list, k, previous)) return false;
        if (keyLess(list, previous, k)) handles[kept++] = handles[i];
        previous = k;
        return true;
      });
  if (end != n) {
    handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(kept),
                  handles.begin() + static_cast<std::ptrdiff_t>(end));
    return false;
  }
  handles.resize(kept);
  return true;
}

}  // namespace

// On several threads, for long lists (-s -u gives them): each part of the
// list is first checked to be sorted, and once all are, freed of its
// repeats. An unsorted list is left as it was.
bool uniqueIfSorted(EntryList& list, const ThreadTuning& tuning) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  const std::size_t threads = threadsFor(n, tuning);
  if (threads == 1) return uniqueIfSortedInOrder(list);
  Workers workers(threads);
  // No part is empty, so each but the first has an entry before it.
  const std::size_t parts = std::min(kPartsPerThread * threads, n);
  // The key of the entry before each part: parts never look outside
  // their own entries while they move them.
  std::vector<SortKey> before(parts);
  for (std::size_t p = 1; p < parts; ++p)
    before[p] = makeKey(list, handles[partStart(n, parts, p) - 1]);
  std::atomic<bool> sorted{true};
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    SortKey previous = p > 0 ? before[p] : makeKey(list, handles[from++]);
    forEachKeyAhead(list, handles.data(), from, to, [&](std::size_t, const SortKey& k) {
      if (keyLess(list, k, previous)) sorted.store(false, std::memory_order_relaxed);
      previous = k;
      return sorted.load(std::memory_order_relaxed);
    });
  });
  if (!sorted.load()) return false;
  std::vector<std::size_t> keptIn(parts);
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    // The first entry of the list is always kept.
    const std::size_t first = p > 0 ? from : from + 1;
    std::size_t kept = first;
    SortKey previous = p > 0 ? before[p] : makeKey(list, handles[from]);
    forEachKeyAhead(list, handles.data(), first, to, [&](std::size_t i, const SortKey& k) {
      if (keyLess(list, previous, k)) handles[kept++] = handles[i];
      previous = k;
      return true;
    });
    keptIn[p] = kept - from;
  });
  std::size_t kept = keptIn[0];
  for (std::size_t p = 1; p < parts; ++p) {
    std::memmove(handles.data() + kept, handles.data() + partStart(n, parts, p),
                 keptIn[p] * sizeof(EntryList::Handle));
    kept += keptIn[p];
  }
  handles.resize(kept);
  return true;
}

namespace {

// The text of the entry kept at a position of the list's handles.
struct KeptText {
  const EntryList* list;
  const EntryList::Handle* handles;
  std::string_view operator()(std::uint64_t position) const {
    return list->text(handles[position]);
  }
};

}  // namespace

// A TextSet of the entries kept so far, which are moved to the front of the
// handles as they are found: an entry's id in the set is the position where
// it was kept. The set is made for every entry at once, so it never doubles.
void uniqueInPlace(EntryList& list) {
  EntryList::Handles& handles = list.handles();
  const std::size_t n = handles.size();
  using Set = TextSet<KeptText>;
  Set set(KeptText{&list, handles.data()});
  set.reserve(n);
  std::size_t kept = 0;
  forEachHashAhead(
      set, 0, n, [&](std::size_t j) { return Set::hashOf(list.text(handles[j])); },
      [&](std::size_t i, std::uint64_t hash) {
        const EntryList::Handle h = handles[i];
        if (set.insertNew(list.text(h), hash, kept)) handles[kept++] = h;
      });
  handles.resize(kept);
}

}  // namespace netsift
