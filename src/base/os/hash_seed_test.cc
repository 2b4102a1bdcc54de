#include "base/os/hash_seed.h"

#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <cstdint>
#include <cstring>

namespace netsift {
namespace {

// The reference vector of SipHash-2-4: key 00 01 .. 0f, message 00 01 .. 07.
TEST(HashSeed, SipHashGivesTheReferenceValue) {
  const std::uint64_t key[2] = {0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
  EXPECT_EQ(sipHash(key, 0x0706050403020100u), 0x93f5f5799a932462u);
}

// Two runs draw two seeds: a seed the same from run to run would let input
// be made against it.
TEST(HashSeed, DrawsAnotherSeedEachTime) {
  const HashSeed a = drawHashSeed();
  const HashSeed b = drawHashSeed();
  EXPECT_FALSE(a.words[0] == b.words[0] && a.words[1] == b.words[1]);
  EXPECT_FALSE(a.words[0] == 0 && a.words[1] == 0);
}

// The fall-back takes the process's random bytes through SipHash: not the
// bytes themselves (glibc's guards are made of them), and the same each
// time within the process.
TEST(HashSeed, FallBackHidesTheProcesssRandomBytes) {
  const HashSeed a = seedFromAuxiliaryVector();
  const HashSeed b = seedFromAuxiliaryVector();
  EXPECT_EQ(a.words[0], b.words[0]);
  EXPECT_EQ(a.words[1], b.words[1]);
  std::uint64_t bytes[2] = {0, 0};
  // getauxval() gives the bytes' address as a number.
  const auto address = ::getauxval(AT_RANDOM);
  std::memcpy(bytes, reinterpret_cast<const void*>(address),  // NOLINT(performance-no-int-to-ptr)
              sizeof bytes);
  EXPECT_NE(a.words[0], bytes[0]);
  EXPECT_NE(a.words[1], bytes[1]);
  EXPECT_NE(a.words[0], a.words[1]);
}

}  // namespace
}  // namespace netsift
