// Targets without a vector implementation classify byte by byte.
#include "extract/anchors.h"

namespace netsift {

Ipv4Classes classifyIpv4(const char* p) { return classifyIpv4Portable(p); }
MacClasses classifyMac(const char* p) { return classifyMacPortable(p); }

}  // namespace netsift
