#include "extract/distinct_table.h"

#include <cstring>

namespace netsift {
namespace {

constexpr std::size_t kKeyBytes = sizeof(DistinctKey::words);

std::uint64_t loadBigEndian(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// Multiplies to 128 bits and folds the halves: a fast mix of two words.
__extension__ typedef unsigned __int128 Wide;
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const Wide r = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr std::uint64_t kSeeds[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                     0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

}  // namespace

DistinctKey makeKey(std::string_view text, EntryList::Handle first) {
  unsigned char bytes[kKeyBytes] = {};
  std::memcpy(bytes, text.data(), text.size() < kKeyBytes ? text.size() : kKeyBytes);
  DistinctKey k{};
  for (std::size_t i = 0; i < 3; ++i) k.words[i] = loadBigEndian(bytes + 8 * i);
  k.first = first;
  k.length = static_cast<std::uint32_t>(text.size());
  return k;
}

int compareKeys(const EntryList& list, const DistinctKey& a, const DistinctKey& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? -1 : 1;
  }
  if (a.length <= kKeyBytes && b.length <= kKeyBytes) {
    // Equal padded bytes: the shorter one is a prefix of the other.
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
  }
  return list.text(a.first).compare(list.text(b.first));
}

DistinctTable::DistinctTable(const EntryList& list) : list_(list), slots_(64), mask_(63) {}

std::uint64_t DistinctTable::hashKey(const DistinctKey& k, std::string_view text) {
  std::uint64_t h = mix(k.words[0] ^ kSeeds[0], k.words[1] ^ kSeeds[1]) ^
                    mix(k.words[2] ^ kSeeds[2], k.length ^ kSeeds[3]);
  for (std::size_t i = kKeyBytes; i < text.size(); i += 8) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + i, text.size() - i < 8 ? text.size() - i : 8);
    h = mix(h ^ loadBigEndian(bytes), kSeeds[1]);
  }
  return h;
}

bool DistinctTable::sameText(const DistinctKey& a, const DistinctKey& b,
                             std::string_view bText) const {
  if (a.length != b.length || a.words[0] != b.words[0] || a.words[1] != b.words[1] ||
      a.words[2] != b.words[2]) {
    return false;
  }
  return a.length <= kKeyBytes || list_.text(a.first) == bText;
}

bool DistinctTable::insert(EntryList::Handle h) {
  const std::string_view text = list_.text(h);
  DistinctKey key = makeKey(text, h);
  const std::uint64_t hash = hashKey(key, text);
  key.hash = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) {
      key.count = 1;
      keys_.push_back(key);
      slots_[i] = (std::uint64_t{key.hash} << 32) | keys_.size();
      if (keys_.size() * 2 > slots_.size()) grow();
      return true;
    }
    if ((slot >> 32) == key.hash) {
      DistinctKey& known = keys_[(slot & 0xffffffffu) - 1];
      if (sameText(known, key, text)) {
        ++known.count;
        return false;
      }
    }
  }
}

void DistinctTable::grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2);
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    // The low half of the hash picks the slot; rebuild it from the text.
    const DistinctKey& k = keys_[(slot & 0xffffffffu) - 1];
    const std::uint64_t hash = hashKey(k, list_.text(k.first));
    std::size_t i = hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

}  // namespace netsift
