// The way of a packed list: every entry is checked to pack, its key put in
// the place of its handle and the texts let go; the keys are sorted or
// freed of repeats (packed_keys.h), and the texts are written again from
// them.
#include "extract/packed_list.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "extract/packed_key.h"
#include "extract/packed_keys.h"
#include "extract/parallel.h"

namespace netsift {
namespace {

using Handle = EntryList::Handle;

// Whether the first entry packs: lists of texts that don't, MAC addresses
// say, are turned away before any thread is started for them.
bool firstPacks(const EntryList& list) {
  std::uint64_t key;
  return !list.empty() && packKey(list[0], &key);
}

// Whether every entry packs; the handles are read on all cores.
bool allPack(Workers& workers, const EntryList& list, const EntryList::Handles& handles) {
  std::atomic<bool> all{true};
  workers.forEachPart(handles.size(), workers.parts(),
                      [&](std::size_t, std::size_t from, std::size_t to) {
                        std::uint64_t key;
                        for (std::size_t i = from; i < to; ++i) {
                          if (!packKey(list.text(handles[i]), &key)) {
                            all.store(false, std::memory_order_relaxed);
                            return;
                          }
                        }
                      });
  return all.load();
}

// Puts each entry's key in the place of its handle and lets the texts go:
// the keys, in list order.
PackedKeys releaseAsKeys(Workers& workers, EntryList& list) {
  EntryList::Handles& handles = list.handles();
  workers.forEachPart(handles.size(), workers.parts(),
                      [&](std::size_t, std::size_t from, std::size_t to) {
                        for (std::size_t i = from; i < to; ++i) {
                          std::uint64_t key = 0;
                          packKey(list.text(handles[i]), &key);
                          handles[i] = key;
                        }
                      });
  return EntryList::Rebuild::releaseHandles(list);
}

// The list of the texts of `keys`, in order, written on all cores. Equal
// keys next to each other share one text.
EntryList listOfKeys(Workers& workers, PackedKeys keys) {
  const std::size_t n = keys.size();
  // One part a thread: each part leaves the last chunk of its texts part
  // full, so more parts would cost memory.
  const std::size_t parts = workers.threads();
  std::vector<EntryList> lists(parts);
  std::vector<std::size_t> starts(parts);
  for (std::size_t p = 0; p < parts; ++p) starts[p] = partStart(n, parts, p);
  workers.forEachPart(n, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
    // A text for each run of equal keys, each at most kMaxPackedLength bytes
    // and a line break.
    std::size_t runs = 0;
    for (std::size_t i = from; i < to; ++i) runs += i == from || keys[i] != keys[i - 1];
    lists[p].reserveTexts(runs * (kMaxPackedLength + 1));
    std::uint64_t previous = kNoPackedKey;
    Handle handle = 0;
    char text[kUnpackRoom] = {};
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t key = keys[i];
      if (key != previous) {
        handle = EntryList::Rebuild::storeText(lists[p], {text, unpackKey(key, text)});
        previous = key;
      }
      keys[i] = handle;
    }
  });
  return EntryList::Rebuild::fromParts(std::move(keys), std::move(lists), starts);
}

// Does `job` to the keys of `entries` if every entry packs, and makes the
// list again from the keys it gives; returns false, having changed nothing,
// if some entry does not pack.
template <typename Job>
bool withKeys(EntryList& entries, const ThreadTuning& tuning, Job job) {
  if (!firstPacks(entries)) return false;
  Workers workers(threadsFor(entries.size(), tuning));
  if (!allPack(workers, entries, entries.handles())) return false;
  PackedKeys keys = job(workers, releaseAsKeys(workers, entries));
  entries = listOfKeys(workers, std::move(keys));
  return true;
}

}  // namespace

bool sortPacked(EntryList& entries, const ThreadTuning& tuning) {
  return withKeys(entries, tuning, [](Workers& workers, PackedKeys keys) {
    sortKeys(workers, keys);
    return keys;
  });
}

bool uniquePacked(EntryList& entries, const ThreadTuning& tuning) {
  return withKeys(entries, tuning, keepFirsts);
}

}  // namespace netsift
