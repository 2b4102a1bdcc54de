/*
 * Tries the search path from left to right, and the first usable file ends the walk whether it is
 * returned or refused.
 */
#include "probe/path_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netsift {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS tests the effective user and group ids, as exec does; the default is the real ones.
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::string> findOnPath(std::string_view name, const char* searchPath) {
  if (searchPath == nullptr || *searchPath == '\0') return std::nullopt;
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest(searchPath);
  while (true) {
    const std::size_t colon = rest.find(':');
    // On the last element colon is npos and substr takes all that is left, so "/x:" still yields a
    // final empty element.
    const std::string_view dir = rest.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) {
      if (dir.empty() || dir.front() != '/') return std::nullopt;
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace netsift
