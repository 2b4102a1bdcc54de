// Internal to the sets (src/extract/sets): the radix sort of entry keys.
//
// sortByKey(data, scratch, n) sorts data[0..n) by the key's bits 4 to 63
// (an entry key's low four bits are free, entry_key.h: counts or marks may
// ride there and are carried along, not compared), with LSD passes of
// eight bits through scratch[0..n); a pass over a byte every key shares is
// skipped, and 256 items or fewer go to std::sort. The key of an item is
// the word itself for a plain std::uint64_t, else its member `key`.
//
//   std::uint64_t words[n], scratch[n];
//   sortByKey(words, scratch, n);
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace netsift {

// The sort key of an item: a word's bits 4 to 63 (the rest is a count).
inline std::uint64_t sortKeyOf(std::uint64_t word) { return word; }
template <typename T>
std::uint64_t sortKeyOf(const T& item) {
  return item.key;
}

template <typename T>
void sortByKey(T* data, T* scratch, std::size_t n) {
  if (n <= 256) {
    std::sort(data, data + n,
              [](const T& a, const T& b) { return (sortKeyOf(a) >> 4) < (sortKeyOf(b) >> 4); });
    return;
  }
  constexpr std::size_t kPasses = 8;
  std::size_t counts[kPasses][256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = sortKeyOf(data[i]);
    for (std::size_t pass = 0; pass < kPasses; ++pass)
      ++counts[pass][(key >> (4 + 8 * pass)) & 0xff];
  }
  T* source = data;
  T* target = scratch;
  for (std::size_t pass = 0; pass < kPasses; ++pass) {
    std::size_t* c = counts[pass];
    const std::size_t shift = 4 + 8 * pass;
    if (c[(sortKeyOf(source[0]) >> shift) & 0xff] == n) continue;
    std::size_t at = 0;
    for (std::size_t d = 0; d < 256; ++d) at += std::exchange(c[d], at);
    for (std::size_t i = 0; i < n; ++i)
      target[c[(sortKeyOf(source[i]) >> shift) & 0xff]++] = source[i];
    std::swap(source, target);
  }
  if (source != data) std::copy_n(source, n, data);
}

}  // namespace netsift
