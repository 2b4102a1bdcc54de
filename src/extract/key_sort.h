// Internal to src/extract: other modules use scanner.h, block_scanner.h,
// byte_class.h, sort_unique.h, first_seen.h and entry_counts.h.
//
// Sorting of sort keys (sort_key.h) into the byte-wise order of their texts.
//
// An in-place MSD radix sort (American flag sort) on the 24 key bytes, one
// byte per level, handing buckets of fewer than kSmallBucket elements, and
// the ties left after all 24 bytes, to std::sort with keyLess(). A bucket of
// equal keys is recognised in one pass and left as it is. Addresses
// use few byte values per position, so most levels split into a handful of
// buckets; the cost is a few passes over the keys, linear in their number,
// instead of the log2(n) passes of a comparison sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "extract/sort_key.h"

namespace netsift {

namespace key_sort_internal {

inline constexpr std::size_t kSmallBucket = 48;
inline constexpr unsigned kKeyBytes = 24;

inline unsigned keyByte(const SortKey& k, unsigned depth) {
  return static_cast<unsigned>((k.words[depth / 8] >> (56 - 8 * (depth % 8))) & 0xff);
}

// Whether every key in [first, last) has the same words and length.
template <typename T, typename KeyOf>
bool allSame(const T* first, const T* last, const KeyOf& keyOf) {
  const SortKey& k = keyOf(*first);
  for (const T* p = first + 1; p != last; ++p) {
    const SortKey& o = keyOf(*p);
    if (o.words[0] != k.words[0] || o.words[1] != k.words[1] || o.words[2] != k.words[2] ||
        keyLength(o) != keyLength(k)) {
      return false;
    }
  }
  return true;
}

template <typename T, typename KeyOf>
void sortFrom(T* first, T* last, unsigned depth, const EntryList& list, const KeyOf& keyOf) {
  for (;;) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n < 2) return;
    if (n < kSmallBucket || depth == kKeyBytes) {
      std::sort(first, last,
                [&](const T& a, const T& b) { return keyLess(list, keyOf(a), keyOf(b)); });
      return;
    }
    std::size_t counts[256] = {};
    for (T* p = first; p != last; ++p) ++counts[keyByte(keyOf(*p), depth)];
    // One bucket only (a shared prefix): go one byte deeper without moving,
    // unless all the keys are the same.
    if (counts[keyByte(keyOf(*first), depth)] == n) {
      if (allSame(first, last, keyOf)) {
        // Longer texts may still differ past the key.
        if (keyLength(keyOf(*first)) > kKeyBytes) {
          std::sort(first, last,
                    [&](const T& a, const T& b) { return keyLess(list, keyOf(a), keyOf(b)); });
        }
        return;
      }
      ++depth;
      continue;
    }
    std::size_t next[256];
    std::size_t end[256];
    std::size_t at = 0;
    for (unsigned b = 0; b < 256; ++b) {
      next[b] = at;
      at += counts[b];
      end[b] = at;
    }
    // Each element goes straight to its bucket's next free place; the one it
    // displaces moves on in turn.
    for (unsigned b = 0; b < 256; ++b) {
      while (next[b] < end[b]) {
        T moving = std::move(first[next[b]]);
        unsigned c = keyByte(keyOf(moving), depth);
        while (c != b) {
          std::swap(moving, first[next[c]++]);
          c = keyByte(keyOf(moving), depth);
        }
        first[next[b]++] = std::move(moving);
      }
    }
    std::size_t begin = 0;
    for (const std::size_t bucketEnd : end) {
      if (bucketEnd - begin > 1) sortFrom(first + begin, first + bucketEnd, depth + 1, list, keyOf);
      begin = bucketEnd;
    }
    return;
  }
}

}  // namespace key_sort_internal

// Sorts [first, last) by the texts of keyOf(element), keys of `list`.
template <typename T, typename KeyOf>
void sortByKey(T* first, T* last, const EntryList& list, const KeyOf& keyOf) {
  key_sort_internal::sortFrom(first, last, 0, list, keyOf);
}

}  // namespace netsift
