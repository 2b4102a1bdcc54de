// Input collection: reads the one source a run searches and hands its bytes on
// in blocks. Knows nothing of addresses. The interface of src/input (the
// consumer it feeds and the tuning it takes are in src/base:
// block_consumer.h, which also tells how a piece travels, and
// read_tuning.h); its other headers are internal to it.
//
// The source is the first that applies:
//   1. `fileName` not empty: that file alone, unchanged. Any listed names are
//      not even opened. If it cannot be opened or read, the message below is
//      written and collectInput() returns false (the run ends with status 1).
//   2. `listedFiles` not empty: each in order, each followed by one line break
//      (also after an empty file). Before any byte is read, every listed name
//      is looked at: one that does not exist, is a directory, or is a regular
//      file that cannot be opened gets its message then, and is left out;
//      the regular files stay open for their turn (past half of the
//      descriptors free at that look, or where those cannot be counted, they
//      are opened to check and again at their turn). A file that cannot be
//      opened at the look for want of descriptors (EMFILE, ENFILE) is not
//      at fault: it is opened at its turn, and reported only if that open
//      fails. A FIFO or other special file is opened only when its turn
//      comes, and its message, if it cannot be, is written then.
//   3. Standard input, to its end; failure is reported as for `fileName`, with
//      the name "/dev/stdin".
// A read that fails part way through a source ends that source there: the
// consumer keeps every byte before it (for a listed file the line break
// follows as after any file, and the others are still read).
//
// Messages, written to `errorFd` as they happen:
//   "Error reading file NAME: open NAME: no such file or directory\n"
//   "Error reading file NAME: read NAME: is a directory\n"
//   "Error reading stdin: read /dev/stdin: bad file descriptor\n"
// The reason is the system's description of errno in lower case.
//
// How each source is read (the consumer sees the same bytes either way):
//   - a regular file of at least ReadTuning::piecesMinSize bytes, when the
//     consumer takes pieces (it has a cut rule and gives piece()) and
//     more than one thread may read: in pieces on several threads at once,
//     joined in file order as they are done (pieces/file_pieces.h);
//   - a pipe, FIFO or other stream: by a reader thread a few blocks ahead of
//     the consumer, the pipe enlarged first (read_ahead.h); the consumer is
//     told idle() whenever the stream has no bytes ready, and before a
//     listed file is opened at its turn (opening a FIFO waits for its
//     writer). When the consumer takes pieces and more than one thread
//     may scan, its bytes are also cut into pieces that own their bytes
//     while the calling thread alone would fall behind the stream,
//     scanned on helper threads and joined in input order, every piece in
//     hand joined before each idle() (pieces/stream_pieces.h);
//   - anything else: block by block on the calling thread (read_fd.h).
// Every consume(), idle() and join() of the top consumer happens on the
// calling thread, and every message is written before collectInput()
// returns.
//
// A failed allocation (here or in the consumer) reaches the caller as
// std::bad_alloc, except that a file read in pieces that runs out of
// memory, wherever it does (making the pieces' consumers, their buffers, a
// piece, a join, looking for a stretch's end), is first read on in one pass
// where the consumer allows it (piecesMayBeReadAgain()); memory that runs
// out in that pass reaches the caller. Any exception from the consumer
// reaches the caller too, and no thread started here outlives the call.
#pragma once

#include <string>
#include <vector>

#include "base/block_consumer.h"
#include "base/read_tuning.h"
#include "input/read_seams.h"

namespace netsift {

bool collectInput(const std::string& fileName, const std::vector<std::string>& listedFiles,
                  BlockConsumer& consumer, int errorFd = 2, const ReadTuning& tuning = {},
                  const ReadSeams& seams = {});

}  // namespace netsift
