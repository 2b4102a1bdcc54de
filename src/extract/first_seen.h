// Interim: first occurrences through a standard set, until the packed set lands.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "extract/scanner.h"

namespace netsift {

class FirstSeen {
 public:
  explicit FirstSeen(Mode mode) { (void)mode; }
  // Appends to `kept` every line of `lines` whose entry was not seen before.
  void keepNew(std::string_view lines, std::string& kept) {
    std::size_t from = 0;
    while (from < lines.size()) {
      const std::size_t end = lines.find('\n', from);
      const std::string_view line = lines.substr(from, end + 1 - from);
      if (seen_.emplace(line).second) kept.append(line);
      from = end + 1;
    }
  }

 private:
  std::unordered_set<std::string> seen_;
};

}  // namespace netsift
