// The reason a system call failed, as messages give it.
#pragma once

#include <string>
#include <string_view>

namespace netsift {

// "OP NAME: reason", the reason being strerror(err) in lower case:
// errorText("open", "x", ENOENT) == "open x: no such file or directory".
std::string errorText(std::string_view op, std::string_view name, int err);

}  // namespace netsift
