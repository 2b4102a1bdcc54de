// Internal to src/input: other modules use input.h.
//
// Reading a stream (a pipe, FIFO, terminal or socket) in pieces on several
// threads, joined into the consumer in input order on the calling thread,
// as a large regular file is read (file_pieces.h) but from bytes that can be
// read only once. The pieces go through the ring (piece_ring.h); what is
// here decides which bytes go into pieces, and when.
//
// readStream() reads `fd` through a reader thread (read_ahead.h). When the
// consumer takes pieces (a cut rule and piece()) and more than one thread
// may scan, the calling thread hands each block it is given straight to the
// consumer while it keeps up alone. It is behind when the reader holds
// ReadTuning::piecesFromBacklog blocks or more read ahead of the one handed
// on (or, with no reader thread, when a read fills a whole block), and it
// has spent most (kBusyShare) of the time since it began to hand blocks on
// in consume(), not waiting for the stream: a backlog after a hitch (this
// thread put off by other work, a stream with bytes waiting at the start)
// is caught up with alone. From such a block on (after the bytes up to the
// first cut byte, where the consumer's input does not end in one), the
// calling thread copies the bytes it is handed into a piece
// of ReadTuning::pieceSize bytes; once that is full, the piece ends right
// after the last cut byte in its last ReadTuning::cutWindow bytes, and the
// bytes after that cut begin the next piece. Each piece owns its bytes and
// is scanned by a consumer from piece() on a helper thread (endPiece()
// there), and joined in input order as soon as it and every piece before
// it are done. At most ReadTuning::piecesPerThread pieces a thread are in
// hand; while the calling thread waits for room it scans pieces itself.
// Helper threads start at the first full piece: a short stream, or one the
// calling thread keeps up with, starts none beyond the reader.
//
// The blocks are handed straight on again once the pieces' work, done one
// piece after another (each one's scan and its join, as timed), would have
// gone well faster (kInPlaceMargin) than the stream has come since the
// pieces began: when a piece fills while every piece before it is joined
// and the reader is not that far ahead, its bytes are consumed in order,
// and at a pause (below), after the pieces are joined.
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
//     piece first; the blocks after the pause go into pieces again, unless
//     the calling thread would keep up alone (above);
//   - the bytes in hand at the end of the stream, or when a read fails;
//   - from a piece that ran out of memory (std::bad_alloc from its
//     consumer, or from its join()) on, where the consumer allows it
//     (piecesMayBeReadAgain(), input.h): every piece is let go, and the
//     bytes of that piece and of those after it, then the rest of the
//     stream, are consumed in order; the same when there is no memory for a
//     piece's buffer or its consumer, and when memory runs out in any step
//     on the calling thread (a block consumed as it comes or up to a cut,
//     the bytes in hand, idle()) while pieces hold memory: that step is
//     taken again once they are gone, so the pieces' room never fails a
//     pass that fits alone. Where the consumer does not allow it (and a
//     piece scanned but not joined has acted on it), the std::bad_alloc
//     reaches the caller.
// `atCut`: the consumer's input so far is empty or ends in a cut byte;
// else the first bytes up to a cut byte are consumed in order.
//
// Returns what readAhead() returns. Any exception other than the fallback's
// reaches the caller once every helper has stopped; no thread outlives the
// call.
#pragma once

#include "base/block_consumer.h"
#include "base/read_tuning.h"

namespace netsift {

int readStream(int fd, const ReadTuning& tuning, BlockConsumer& consumer, bool atCut);

}  // namespace netsift
