// Wires the input to extraction: the bytes that input.h collects go to a
// BlockScanner (extract/block_scanner.h), large files in sections on several
// threads, each section to a scanner of its own. With -u (options.uniqFlag)
// repeats may already be dropped while scanning, as block_scanner.h
// describes, so the result needs unique() still. With none of -s, -u, -p
// and -r the entries are only printed as found, so the list is of
// EntryList::Form::kTextsOnly: its texts alone, without a handle each.
#pragma once

#include "cli/options.h"
#include "extract/entry_list.h"
#include "input/input.h"

namespace netsift {

// Fills `matches` with the entries of the input that `options` name.
// Returns false when the input stage failed fatally (the message has been
// written; the run ends with status 1). `tuning` is for tests.
bool scanInput(const Options& options, bool mac, EntryList& matches, const ReadTuning& tuning = {});

}  // namespace netsift
