#include "extract/distinct_table.h"

#include <algorithm>
#include <cstring>

namespace netsift {
namespace {

constexpr std::size_t kKeyBytes = sizeof(DistinctKey::words);
constexpr unsigned kLengthBits = 8;  // a handle's low bits: the text's length
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::size_t kInitialSlots = 64;
// How many entries ahead a lookup's slot is fetched.
constexpr std::size_t kLookAhead = 8;

std::size_t lengthOf(EntryList::Handle h) { return keyLength(DistinctKey{{0, 0, 0}, h}); }

std::uint64_t loadBigEndian(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// Multiplies to 128 bits and folds the halves: a fast mix of two words.
using Wide = __uint128_t;
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const Wide r = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr std::uint64_t kSeeds[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                     0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

std::uint64_t load32BigEndian(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap32(w);
}

std::uint64_t load64BigEndian(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// The first up to eight bytes of p[0..n) as a zero-padded big-endian word,
// read with loads that stay inside p[0..n) (the bytes after an entry may be
// the end of its chunk) and go straight to registers.
std::uint64_t headWord(const char* p, std::size_t n) {
  if (n >= 8) return load64BigEndian(p);
  if (n >= 4) {
    // Bytes 4..n-1 are the last n-4 bytes of the word at p + n - 4.
    const std::uint64_t tail = load32BigEndian(p + n - 4) << (8 * (8 - n));
    return (load32BigEndian(p) << 32) | (tail & 0xffffffffu);
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  }
  return w;
}

// Bytes 8..15 of a text of 8 to 16 bytes, padded: the last n-8 bytes of the
// word that ends the text, moved to the top.
std::uint64_t tailWord(const char* p, std::size_t n) {
  return n > 8 ? load64BigEndian(p + n - 8) << (8 * (16 - n)) : 0;
}

DistinctKey keyOfText(std::string_view text, EntryList::Handle h) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n <= 8) return {{headWord(p, n), 0, 0}, h};
  if (n <= 16) return {{load64BigEndian(p), tailWord(p, n), 0}, h};
  if (n <= kKeyBytes) {
    return {{load64BigEndian(p), load64BigEndian(p + 8), tailWord(p + 8, n - 8)}, h};
  }
  return {{load64BigEndian(p), load64BigEndian(p + 8), load64BigEndian(p + 16)}, h};
}

bool sameWords(const DistinctKey& a, const DistinctKey& b) {
  return ((a.words[0] ^ b.words[0]) | (a.words[1] ^ b.words[1]) | (a.words[2] ^ b.words[2]) |
          ((a.first ^ b.first) & kLengthMask)) == 0;
}

}  // namespace

DistinctKey makeKey(const EntryList& list, EntryList::Handle h) {
  return keyOfText(list.text(h), h);
}

int compareKeys(const EntryList& list, const DistinctKey& a, const DistinctKey& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? -1 : 1;
  }
  const std::size_t la = lengthOf(a.first);
  const std::size_t lb = lengthOf(b.first);
  if (la <= kKeyBytes && lb <= kKeyBytes) {
    // Equal padded bytes: the shorter one is a prefix of the other.
    return la == lb ? 0 : (la < lb ? -1 : 1);
  }
  return list.text(a.first).compare(list.text(b.first));
}

DistinctTable::DistinctTable(const EntryList& list, bool counting)
    : list_(list), counting_(counting) {
  resize(kInitialSlots, nullptr, nullptr);
}

void DistinctTable::resize(std::size_t capacity, LargeArray<DistinctKey>* oldSlots,
                           LargeArray<std::size_t>* oldCounts) {
  LargeArray<DistinctKey> slots = allocateLarge<DistinctKey>(capacity);
  std::fill_n(slots.get(), capacity, DistinctKey{{0, 0, 0}, kEmpty});
  LargeArray<std::size_t> counts;
  if (counting_) counts = allocateLarge<std::size_t>(capacity);  // set as slots fill
  if (oldSlots != nullptr) *oldSlots = std::move(slots_);
  if (oldCounts != nullptr) *oldCounts = std::move(counts_);
  slots_ = std::move(slots);
  counts_ = std::move(counts);
  capacity_ = capacity;
  shift_ = static_cast<unsigned>(64 - __builtin_ctzll(capacity));
}

// Folds the bytes of `text` past the key's 24 into `h`.
[[gnu::noinline]] std::uint64_t hashRest(std::uint64_t h, std::string_view text) {
  for (std::size_t i = kKeyBytes; i < text.size(); i += 8) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + i, text.size() - i < 8 ? text.size() - i : 8);
    h = mix(h ^ loadBigEndian(bytes), kSeeds[1]);
  }
  return h;
}

inline std::uint64_t DistinctTable::hashOf(const DistinctKey& k) const {
  std::uint64_t h = mix(k.words[0] ^ kSeeds[0], k.words[1] ^ kSeeds[1]) ^
                    mix(k.words[2] ^ kSeeds[2], lengthOf(k.first) ^ kSeeds[3]);
  if (lengthOf(k.first) > kKeyBytes) [[unlikely]]
    h = hashRest(h, list_.text(k.first));
  return mix(h, kSeeds[2]);
}

std::size_t DistinctTable::find(const DistinctKey& k, std::uint64_t hash) const {
  const std::size_t mask = capacity_ - 1;
  for (auto i = static_cast<std::size_t>(hash >> shift_);; i = (i + 1) & mask) {
    const DistinctKey& slot = slots_[i];
    if (slot.first == kEmpty) return i;
    if (sameWords(slot, k) &&
        (lengthOf(k.first) <= kKeyBytes || list_.text(slot.first) == list_.text(k.first))) {
      return i;
    }
  }
}

void DistinctTable::insertAll(const std::vector<EntryList::Handle>& handles, std::size_t from,
                              std::size_t to, std::vector<EntryList::Handle>* firsts) {
  // Keys and hashes are made kLookAhead entries early and their slots
  // prefetched, so that the misses of consecutive lookups overlap.
  struct Pending {
    DistinctKey key;
    std::uint64_t hash;
  };
  Pending pending[kLookAhead];
  auto prepare = [&](std::size_t j) {
    Pending& p = pending[j % kLookAhead];
    p.key = keyOfText(list_.text(handles[j]), handles[j]);
    p.hash = hashOf(p.key);
    __builtin_prefetch(&slots_[static_cast<std::size_t>(p.hash >> shift_)]);
  };
  for (std::size_t j = from; j < to && j < from + kLookAhead; ++j) prepare(j);
  for (std::size_t i = from; i < to; ++i) {
    const Pending p = pending[i % kLookAhead];
    if (i + kLookAhead < to) prepare(i + kLookAhead);
    const std::size_t at = find(p.key, p.hash);
    if (slots_[at].first != kEmpty) {
      if (counting_) ++counts_[at];
      continue;
    }
    slots_[at] = p.key;
    if (counting_) counts_[at] = 1;
    if (firsts != nullptr) firsts->push_back(p.key.first);
    if (++size_ * 2 > capacity_) grow();
  }
}

void DistinctTable::grow() {
  // Slots are taken in order and a hash's top bits pick its slot, so the
  // writes into the new table run forward too.
  const std::size_t oldCapacity = capacity_;
  LargeArray<DistinctKey> old;
  LargeArray<std::size_t> oldCounts;
  resize(oldCapacity * 2, &old, &oldCounts);
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].first == kEmpty) continue;
    const std::size_t at = find(old[i], hashOf(old[i]));
    slots_[at] = old[i];
    if (counting_) counts_[at] = oldCounts[i];
  }
}

std::vector<DistinctTable::Counted> DistinctTable::counted() const {
  std::vector<Counted> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].first != kEmpty) out.push_back({slots_[i], counting_ ? counts_[i] : 0});
  }
  return out;
}

}  // namespace netsift
