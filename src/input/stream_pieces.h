// Internal to src/input: other modules use input.h.
//
// Reading a stream (a pipe, FIFO, terminal or socket) in pieces on several
// threads, joined into the consumer in input order on the calling thread,
// as a large regular file is read (sections.h) but from bytes that can be
// read only once.
//
// readStream() reads `fd` through a reader thread (read_ahead.h). When the
// consumer takes pieces (a cut rule and section()) and more than one thread
// may scan, the calling thread hands each block it is given straight to the
// consumer while it keeps up: while the reader holds fewer than
// ReadTuning::piecesFromBacklog blocks read ahead of the one handed on (or,
// with no reader thread, while reads come back short of a block). A block
// that finds it further behind starts pieces (after the bytes up to the
// first cut byte, where the consumer's input does not end in one): the
// calling thread copies the bytes it is handed into a piece
// of ReadTuning::sectionSize bytes; once that is full, the piece ends right
// after the last cut byte in its last ReadTuning::cutWindow bytes, and the
// bytes after that cut begin the next piece. Each piece owns its bytes and
// is scanned by a consumer from section() on a helper thread (endSection()
// there), and joined in input order as soon as it and every piece before
// it are done. At most ReadTuning::piecesPerThread pieces a thread are in
// hand; while the calling thread waits for room it scans pieces itself.
// Helper threads start at the first full piece: a short stream, or one the
// calling thread keeps up with, starts none beyond the reader. When a piece
// has filled while every piece before it was scanned and joined and the
// reader is no longer that far ahead, the piece's bytes are consumed in
// order and the blocks after it are handed straight on again.
//
// So a stream that has little to find, or comes slowly, costs no copy and
// no thread, and one that needs the scanning threads gets them as long as
// it does.
//
// Everything else reaches the consumer's consume() in order, after the
// pieces before it have been joined:
//   - a full piece whose window holds no cut byte, and the bytes after it
//     up to and including the next cut byte (a stretch with none is so
//     scanned in order, with a piece's bytes in memory at most);
//   - when the stream pauses (idle()): every piece in hand is joined and the
//     bytes of the piece being filled are passed on, then the consumer is
//     told idle(), so no complete entry waits for the stream to go on; with
//     helpers running, the bytes up to the last cut byte go as one more
//     piece first; the blocks after a pause are handed straight on, until
//     one finds the consumer behind again;
//   - the bytes in hand at the end of the stream, or when a read fails;
//   - from a piece that ran out of memory (std::bad_alloc from its
//     consumer, or from its join()) on, where the consumer allows it
//     (piecesMayBeReadAgain(), input.h): every piece is let go, and the
//     bytes of that piece and of those after it, then the rest of the
//     stream, are consumed in order; the same when there is no memory for a
//     piece's buffer or its consumer. Where the consumer does not allow it,
//     the std::bad_alloc reaches the caller.
// `atCut`: the consumer's input so far is empty or ends in a cut byte;
// else the first bytes up to a cut byte are consumed in order.
//
// Returns what readAhead() returns. Any exception other than the fallback's
// reaches the caller once every helper has stopped; no thread outlives the
// call.
#pragma once

#include "input/input.h"

namespace netsift {

int readStream(int fd, const ReadTuning& tuning, BlockConsumer& consumer, bool atCut);

}  // namespace netsift
