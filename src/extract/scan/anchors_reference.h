// The anchor rules of anchors.h applied byte by byte, to check the mask
// arithmetic against. Each looks at p[0..63] and reads p[-1] through p[79].
#pragma once

#include <cstdint>

namespace netsift {

std::uint64_t ipv4AnchorsByRule(const char* p);
std::uint64_t macAnchorsByRule(const char* p);

}  // namespace netsift
