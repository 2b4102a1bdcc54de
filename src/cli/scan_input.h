// Collects the input and scans it for addresses as it arrives, block by
// block, so memory holds the entries found and never the whole input.
// Returns false when the input stage failed fatally (the message has been
// written; the run ends with status 1).
#pragma once

#include <cstddef>

#include "cli/options.h"
#include "extract/entry_list.h"
#include "input/input.h"

namespace netsift {

bool scanInput(const Options& options, bool mac, EntryList& matches,
               std::size_t blockSize = kDefaultBlockSize);

}  // namespace netsift
