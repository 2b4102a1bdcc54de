// Collects the input and scans it for addresses as it arrives, block by
// block, so memory holds the entries found and never the whole input. Large
// files are scanned in sections on several threads at once (input.h), each
// section from a fresh scanner state: sections are cut only after a byte
// that no address of the mode can contain, so a match never spans a cut and
// the entries are exactly those of one scan of the whole input.
// Returns false when the input stage failed fatally (the message has been
// written; the run ends with status 1).
#pragma once

#include "cli/options.h"
#include "extract/entry_list.h"
#include "input/input.h"

namespace netsift {

// Fills `matches` with the entries of the input that `options` name.
// `tuning` is for tests; its cut rule is always set here from `mac`.
bool scanInput(const Options& options, bool mac, EntryList& matches,
               const ReadTuning& tuning = {});

// A byte that no address of the mode can contain: IPv4 addresses hold only
// digits and '.', MAC addresses only hex digits, ':', '-' and '.'.
bool isIpv4Cut(char c);
bool isMacCut(char c);

}  // namespace netsift
