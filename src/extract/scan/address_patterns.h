// The two address patterns whose matches the scanner finds (see scanner.h for
// how they are matched), as text a regular-expression engine takes: the
// definition that the tests' and fuzzers' PCRE2 oracle runs.
#pragma once

#include <string_view>

namespace netsift {

inline constexpr std::string_view kIpv4Pattern =
    R"((((25[0-5])|(2[0-4][0-9])|([0-1]?\d?\d))\.){3}((25[0-5])|(2[0-4][0-9])|([0-1]?\d?\d)))";
inline constexpr std::string_view kMacPattern =
    R"((([a-fA-F0-9]{2}[:-]){5}[a-fA-F0-9]{2})|([a-fA-F0-9]{4}\.[a-fA-F0-9]{4}\.[a-fA-F0-9]{4}))";

}  // namespace netsift
