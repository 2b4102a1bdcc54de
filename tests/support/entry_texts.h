// Entry lists to and from plain strings, so that tests and fuzzers compare
// what a list holds with expected texts and GoogleTest can print both.
#pragma once

#include <string>
#include <vector>

#include "extract/entry_list.h"

namespace netsift::testing {

using Texts = std::vector<std::string>;

// The entries of `list`, in order.
inline Texts textsOf(const EntryList& list) { return {list.begin(), list.end()}; }

// A list holding `texts`, in order.
inline EntryList listOf(const Texts& texts) {
  EntryList list;
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace netsift::testing
