// Finds a program on a search path the way the process runner needs it.
//
// `searchPath` is split at ':'; an empty element stands for the current
// directory. The first element under which `name` is an existing file that is
// executable and not a directory wins (stat and access(X_OK), as execvp would
// check). The lookup fails when
//   - searchPath is null or empty, or name is empty or contains '/';
//   - no element holds such a file;
//   - the first match lies under a relative element ("", ".", "bin", any
//     element not starting with '/'): a program picked up from wherever the
//     user happens to stand is never run.
//
//   findOnPath("ping", "/usr/local/bin:/usr/bin")  -> "/usr/bin/ping"
//   findOnPath("ping", ":/usr/bin")  -> nullopt if ./ping exists, else as above
//
// Costs one stat per element tried; nothing is cached, so every run sees the
// file system as it is at that moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netsift {

std::optional<std::string> findOnPath(std::string_view name, const char* searchPath);

}  // namespace netsift
