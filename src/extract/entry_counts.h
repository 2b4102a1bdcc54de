// Interim: counts through a standard map, until the sharded table lands.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "extract/scanner.h"

namespace netsift {

// Tallies how often each text occurs in the lines given to add(), in an ordered map that
// forEachSorted() walks, so texts come out in byte-wise order.
class EntryCounts {
 public:
  explicit EntryCounts(Mode mode, std::size_t threads = 0) { (void)mode, (void)threads; }
  void add(std::string_view lines) {
    // Held for the whole batch, so concurrent calls count one after another.
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t from = 0;
    while (from < lines.size()) {
      const std::size_t end = lines.find('\n', from);
      // A text not yet in the map starts at 0, so its first line makes it 1.
      ++counts_[std::string(lines.substr(from, end - from))];
      from = end + 1;
    }
  }
  template <typename Fn>
  void forEachSorted(Fn&& emit) {
    for (const auto& [text, count] : counts_) emit(std::string_view(text), std::uint64_t{count});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
};

}  // namespace netsift
