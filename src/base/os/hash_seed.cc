#include "base/os/hash_seed.h"

#include <sys/auxv.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace netsift {
namespace {

std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotate(v1, 13) ^ v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotate(v1, 17) ^ v2;
    v2 = rotate(v2, 32);
  }
};

// Fills `out` from getrandom(); false where the system cannot now.
bool fromGetrandom(HashSeed& out) {
  char* at = reinterpret_cast<char*>(out.words);
  std::size_t left = sizeof out.words;
  while (left != 0) {
    const ssize_t n = ::getrandom(at, left, GRND_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // ENOSYS, EAGAIN (no pool yet), EPERM (a filter)
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The process's AT_RANDOM bytes through SipHash; where even those are
// missing, what differs from run to run at least (the clock, the process,
// where the stack lies).
HashSeed seedFromAuxiliaryVector() {
  std::uint64_t key[2] = {0, 0};
  const auto random = ::getauxval(AT_RANDOM);
  if (random != 0) {
    // getauxval() gives the bytes' address as a number.
    std::memcpy(key, reinterpret_cast<const void*>(random),  // NOLINT(performance-no-int-to-ptr)
                sizeof key);
  } else {
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    key[0] = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u ^
             static_cast<std::uint64_t>(now.tv_nsec);
    key[1] = static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&now);
  }
  HashSeed seed;
  seed.words[0] = sipHash(key, 0x6e65747369667430u);
  seed.words[1] = sipHash(key, 0x6e65747369667431u);
  return seed;
}

std::uint64_t sipHash(const std::uint64_t key[2], std::uint64_t message) {
  SipState s{key[0] ^ 0x736f6d6570736575u, key[1] ^ 0x646f72616e646f6du,
             key[0] ^ 0x6c7967656e657261u, key[1] ^ 0x7465646279746573u};
  // One 8-byte block, then the final block of the length.
  const std::uint64_t last = std::uint64_t{8} << 56;
  for (const std::uint64_t block : {message, last}) {
    s.v3 ^= block;
    s.round();
    s.round();
    s.v0 ^= block;
  }
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

HashSeed drawHashSeed() {
  HashSeed seed;
  if (fromGetrandom(seed)) return seed;
  return seedFromAuxiliaryVector();
}

}  // namespace netsift
