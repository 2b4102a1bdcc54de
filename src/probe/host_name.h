// Reads the host name out of what `host ADDRESS` printed for a reverse
// lookup.
//
// The name follows the first "pointer" (in any ASCII case) that is followed
// by exactly one white-space byte (space, \t, \n, \f, \r; not \v) and a byte
// that is not white space; it is the run of non-white-space bytes from there.
//
//   findHostName("1.0.0.127.in-addr.arpa domain name pointer localhost.\n")
//       -> "localhost."
//   findHostName("Host 1.0.0.127.in-addr.arpa. not found: 3(NXDOMAIN)\n") -> ""
//
// Empty if there is none. One pass over the text; the result points into it.
#pragma once

#include <string_view>

namespace netsift {

std::string_view findHostName(std::string_view lookupOutput);

}  // namespace netsift
