// The netsift program under test, as built beside the tests.
#pragma once

#include <string>

namespace netsift::testing {

// The path of the built netsift binary.
std::string netsiftPath();

}  // namespace netsift::testing
