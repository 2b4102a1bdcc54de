// Wires the input to extraction: the bytes that input.h collects go to a
// BlockScanner (extract/scan/block_scanner.h), and the entries it finds go
// to an EntrySink (entry_sink.h) in input order, as soon as they are complete:
//   - after every block read, the entries found in it;
//   - when the input pauses (a pipe whose writer is slow), the entries of
//     the bytes so far that no later byte can change (block_scanner.h);
//   - a large file is read in pieces on several threads, each piece by a
//     scanner of its own, and each piece's entries go to the sink in file
//     order once it and all before it are done; a sink that counts takes
//     them on the piece's own thread instead.
#pragma once

#include <string>
#include <vector>

#include "cli/entry_sink.h"
#include "extract/scan/scanner.h"
#include "input/input.h"

namespace netsift {

// Scans the input that `fileName` and `listedFiles` name (input.h) for the
// addresses of `mode` into `sink`. Returns false when the input stage
// failed fatally (the message has been written; the run ends with status
// 1, the entries found before the failure having reached the sink).
// `tuning` is for tests.
bool scanInput(const std::string& fileName, const std::vector<std::string>& listedFiles, Mode mode,
               EntrySink& sink, const ReadTuning& tuning = {});

}  // namespace netsift
