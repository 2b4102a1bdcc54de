/*
 * Fixes the path at compile time, from the NETSIFT_BINARY macro.
 */
#include "support/netsift_binary.h"

namespace netsift::testing {

std::string netsiftPath() { return NETSIFT_BINARY; }

}  // namespace netsift::testing
