// The secret that keys every hash table of a run: drawn once, when the run
// starts, so that no input can be made offline to crowd one bucket of
// netsift's tables (the addresses in a log are anyone's to choose).
//
//   const HashSeed seed = drawHashSeed();
//   FirstSeen seen(Mode::kIpv4, KeyHash(seed));
//
// The seed comes from getrandom(), without waiting for the system's pool to
// fill; where that fails (no such call, a pool not ready yet, a sandbox that
// forbids it), from the 16 random bytes the kernel hands every process
// (AT_RANDOM). glibc also uses those bytes, for its stack and pointer
// guards, so they are taken through a one-way function first: the seed
// tells nothing of them.
#pragma once

#include <cstdint>

namespace netsift {

struct HashSeed {
  std::uint64_t words[2] = {0, 0};
};

HashSeed drawHashSeed();

// The fall-back alone: the same for the whole life of the process.
HashSeed seedFromAuxiliaryVector();

// The one-way step of the fall-back: SipHash-2-4 keyed by `key`, of the
// message `message`. Finding the key from what it gives is finding
// SipHash's key, which no known attack does.
std::uint64_t sipHash(const std::uint64_t key[2], std::uint64_t message);

}  // namespace netsift
