// classify*() for targets without SSE2: the scalar classifier, forwarded.
#include "extract/anchors.h"

namespace netsift {

Ipv4Classes classifyIpv4(const char* p) { return classifyIpv4Scalar(p); }
MacClasses classifyMac(const char* p) { return classifyMacScalar(p); }

}  // namespace netsift
