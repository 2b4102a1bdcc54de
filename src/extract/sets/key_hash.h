// The one hash of the sets' tables (key_table.h, first_seen.h,
// entry_counts.h): a hash of entry keys (entry_key.h) keyed by the run's
// seed (base/os/hash_seed.h), so that which keys share a table, a shard or
// a bucket cannot be known before the run, let alone be chosen by what is
// written into a log.
//
//   const KeyHash hash(drawHashSeed());
//   std::uint64_t h = hash(key);  // every bit depends on every bit of key and seed
//
// It is a bijection of the key for any seed (two xor-shift-multiply rounds
// with the seed's words mixed in between), so distinct keys never share a
// whole hash. Besides it, from the same seed:
//   - salts: a table whose keys crowd anyway (keys made against a seed
//     that leaked, or plain bad luck) takes the next salt and places every
//     key again by resalted(hash, salt), a second bijection;
//   - an odd multiplier, for the cheap multiply-shift hash of a filter
//     that only saves work (first_seen.cc): for a random odd multiplier,
//     any two keys share their top bits with a chance of about 2^-bits.
// No output depends on the seed: it chooses only where keys are kept.
#pragma once

#include <cstdint>

#include "base/os/hash_seed.h"

namespace netsift {

class KeyHash {
 public:
  explicit KeyHash(const HashSeed& seed)
      : k0_(spread(seed.words[0] ^ 0x243f6a8885a308d3u)),
        k1_(spread(seed.words[1] ^ 0x13198a2e03707344u)),
        salts_(spread(seed.words[0] + seed.words[1] + 0xa4093822299f31d0u)),
        multiplier_(spread(seed.words[1] - seed.words[0] + 0x082efa98ec4e6c89u) | 1) {}

  std::uint64_t operator()(std::uint64_t key) const {
    std::uint64_t h = key ^ k0_;
    h = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9u;
    h = (h ^ (h >> 29) ^ k1_) * 0x94d049bb133111ebu;
    return h ^ (h >> 32);
  }

  // Salt n (from 1) of a table's run of them; never 0, the salt of a table
  // that places keys by their hash alone.
  std::uint64_t salt(std::uint64_t n) const { return spread(salts_ + n * 0x9e3779b97f4a7c15u) | 1; }
  // The hash a table with salt `salt` places a key by.
  static std::uint64_t resalted(std::uint64_t hash, std::uint64_t salt) {
    return spread(hash ^ salt);
  }

  std::uint64_t multiplier() const { return multiplier_; }

 private:
  // A bijection that mixes every bit into every other.
  static std::uint64_t spread(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
  }

  std::uint64_t k0_;
  std::uint64_t k1_;
  std::uint64_t salts_;
  std::uint64_t multiplier_;
};

}  // namespace netsift
