#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/large_array.h"
#include "extract/key_sort.h"
#include "extract/sort_key.h"
#include "extract/text_list.h"
#include "extract/text_set.h"

namespace netsift {
namespace {

// Sorting first counts the distinct texts of the list's first kProbe entries.
constexpr std::size_t kProbe = std::size_t{1} << 18;

void sortEveryKey(EntryList& entries) {
  EntryList::Handles& handles = entries.handles();
  const std::size_t n = handles.size();
  LargeArray<SortKey> keys = allocateLarge<SortKey>(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = makeKey(entries, handles[i]);
  sortByKey(keys.get(), keys.get() + n, entries,
            [](const SortKey& k) -> const SortKey& { return k; });
  for (std::size_t i = 0; i < n; ++i) handles[i] = keys[i].handle;
}

// The distinct texts of a list and how often each occurs, counted as the
// handles are fed in order: text i of the set is that of firsts[i].
class TextCounts {
 public:
  explicit TextCounts(const EntryList& list) : list_(list), set_(FirstText{&list, &firsts_}) {}

  void add(const EntryList::Handles& handles, std::size_t from, std::size_t to) {
    forEachHashAhead(
        set_, from, to, [&](std::size_t j) { return Set::hashOf(list_.text(handles[j])); },
        [&](std::size_t i, std::uint64_t hash) {
          const std::size_t id = set_.insert(list_.text(handles[i]), hash, firsts_.size());
          if (id == firsts_.size()) {
            firsts_.push_back(handles[i]);
            counts_.push_back(1);
          } else {
            ++counts_[id];
          }
        });
  }
  std::size_t size() const { return firsts_.size(); }

  struct Counted {
    SortKey key;
    std::size_t count;
  };
  std::vector<Counted> counted() const {
    std::vector<Counted> out(firsts_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {makeKey(list_, firsts_[i]), counts_[i]};
    return out;
  }

 private:
  struct FirstText {
    const EntryList* list;
    const std::vector<EntryList::Handle>* firsts;
    std::string_view operator()(std::uint64_t id) const { return list->text((*firsts)[id]); }
  };
  using Set = TextSet<FirstText>;

  const EntryList& list_;
  std::vector<EntryList::Handle> firsts_;
  std::vector<std::size_t> counts_;
  Set set_;
};

// Sorts the counted texts and writes each as often as it occurs.
void writeSortedCounts(EntryList& entries, std::vector<TextCounts::Counted> distinct) {
  sortByKey(distinct.data(), distinct.data() + distinct.size(), entries,
            [](const TextCounts::Counted& c) -> const SortKey& { return c.key; });
  // Every repeat of a text is written as the handle of its first occurrence:
  // the texts are equal, so the entries are too.
  auto out = entries.handles().begin();
  for (const TextCounts::Counted& d : distinct) out = std::fill_n(out, d.count, d.key.handle);
}

}  // namespace

void sortTexts(EntryList& entries) {
  const EntryList::Handles& handles = entries.handles();
  const std::size_t n = handles.size();
  std::vector<TextCounts::Counted> distinct;
  {
    TextCounts counts(entries);
    const std::size_t probe = std::min(n, kProbe);
    counts.add(handles, 0, probe);
    // Mostly different texts so far: counting would cost more than it saves.
    if (counts.size() * 2 <= probe) {
      counts.add(handles, probe, n);
      distinct = counts.counted();
    }
  }
  if (distinct.empty()) {
    sortEveryKey(entries);
  } else {
    writeSortedCounts(entries, std::move(distinct));
  }
}

}  // namespace netsift
