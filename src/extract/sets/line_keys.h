// The one front end of both sets (first_seen.h, entry_counts.h): lines
// split at their line breaks and each entry's key made (entry_key.h).
//
//   std::size_t at = 0;
//   while (at < lines.size())
//     at = keyLines(mode, lines, at, 1024,
//                   [&](std::uint64_t key, std::size_t end) { ... },  // a keyed entry
//                   [&](std::string_view text, std::size_t end) { ... });  // any other
//
// `end` is the offset in `lines` past the entry's line break. A last line
// without its line break is taken as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "extract/scan/scanner.h"
#include "extract/sets/entry_key.h"

namespace netsift {

// Takes the lines of `lines` from offset `from` on, until `maxKeys` keyed
// entries are taken or the lines end; returns the offset reached.
template <typename Keyed, typename Other>
std::size_t keyLines(Mode mode, std::string_view lines, std::size_t from, std::size_t maxKeys,
                     Keyed&& keyed, Other&& other) {
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  const char* p = begin + from;
  for (std::size_t n = 0; p < end && n < maxKeys;) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) nl = end;
    const std::string_view text(p, static_cast<std::size_t>(nl - p));
    p = nl == end ? end : nl + 1;
    const auto at = static_cast<std::size_t>(p - begin);
    std::uint64_t key = 0;
    if (entryKey(mode, text, &key)) {
      keyed(key, at);
      ++n;
    } else {
      other(text, at);
    }
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace netsift
