// For the extract tests and the list benchmarks: addresses written from
// numbers, so that a table of cases or a benchmark list can draw any mix
// of them.
#pragma once

#include <cstdint>
#include <string>

namespace netsift::testing {

// The dotted IPv4 address of `v`, its high byte first: 0x0a000001 gives
// "10.0.0.1".
inline std::string ipv4Text(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

}  // namespace netsift::testing
