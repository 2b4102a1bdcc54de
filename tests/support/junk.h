// Deterministic bytes of every value, for tests that pass bytes through
// unchanged (reads, writes, pipes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netsift::testing {

// `size` deterministic bytes of every value, line breaks and NULs included;
// another seed gives other bytes.
inline std::string junk(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace netsift::testing
