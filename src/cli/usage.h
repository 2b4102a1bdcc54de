// The usage text, written to standard error for every command-line error and
// every request for help. `programName` is argv[0] exactly as passed.
#pragma once

#include <string>
#include <string_view>

namespace netsift {

std::string usageText(std::string_view programName);

}  // namespace netsift
