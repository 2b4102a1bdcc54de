// Entry lists to and from plain strings, so that tests and fuzzers compare
// what a list holds with expected texts and GoogleTest can print both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/entry_list.h"

namespace netsift::testing {

using Texts = std::vector<std::string>;

// What printing `list` writes: each entry followed by its line break.
inline std::string printedOf(const EntryList& list) {
  std::string printed;
  list.forEachRun([&printed](std::string_view run) { printed.append(run); });
  return printed;
}

// The entries of `list`, in order. Those of a list of texts only are read
// back from its printed lines, so they must hold no line break.
inline Texts textsOf(const EntryList& list) {
  if (list.form() == EntryList::Form::kIndexed) return {list.begin(), list.end()};
  Texts texts;
  const std::string printed = printedOf(list);
  for (std::size_t from = 0; from < printed.size();) {
    const std::size_t end = printed.find('\n', from);
    texts.emplace_back(printed, from, end - from);
    from = end + 1;
  }
  return texts;
}

// A list holding `texts`, in order.
inline EntryList listOf(const Texts& texts) {
  EntryList list;
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace netsift::testing
