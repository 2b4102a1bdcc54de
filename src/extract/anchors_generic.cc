// Targets without a vector implementation use the portable loops.
#include "extract/anchors.h"

namespace netsift {

std::uint64_t ipv4Anchors(const char* p) { return ipv4AnchorsPortable(p); }
std::uint64_t macAnchors(const char* p) { return macAnchorsPortable(p); }

}  // namespace netsift
