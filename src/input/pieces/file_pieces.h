// Internal to src/input: other modules use input.h.
//
// Reading one regular file in pieces, on several threads at once, while
// the calling thread joins the pieces into the consumer in file order as
// soon as each and all before it are done (the ring, piece_ring.h, with
// the file as its source): a file of any size is read with
// a few pieces per thread in memory, and its first entries reach the
// consumer while the rest is still being read.
//
// Pieces are handed out in order. Piece k covers the bytes from its start
// up to the start of the next piece that has one, or to the end of the
// file. Piece 0 starts at `from`; piece k > 0 right after the first cut byte
// (the consumer's cut rule) in the ReadTuning::cutWindow bytes from the
// nominal offset from + k * pieceSize. Where that window holds no cut
// byte, piece k has no start and is empty, and the piece before simply goes
// on into the next. Because each piece starts right after a cut byte, a
// consumer that starts afresh there gives what one consumer fed the whole
// file would. Each window is read once; both pieces it bounds use what it
// held.
//
// A piece whose next ReadTuning::longPieceSpan windows hold no cut byte is
// not read on a helper: once all before it are joined, the joining thread
// reads it in order into `consumer` itself, window by window until one
// holds a cut byte (or the file ends), so its entries go on as they are
// found; the pieces after it are read on the helpers meanwhile. So a file
// with no cut byte anywhere streams as a read in order does, and a piece
// read on a helper holds at most longPieceSpan nominal pieces and a window.
// The windows are kept from the next piece to join on, a few more than the
// pieces in hand; those of such a stretch as one range.
//
//   cut rule: any byte but digits and '.'; pieceSize 7, cutWindow 4
//   "1.2.3.4 55.66.77.88 9.9.9.9" -> pieces start at 0 and 8: the window at
//   7 begins with the space, a cut; those at 14 ("77.8") and 21 (".9.9")
//   hold none, so the second piece runs to the end.
//
// The file may change while it is read: a piece whose read meets the end
// of the file before its own end is the last one joined, so the bytes
// joined are always a prefix of the file, as a read in order gives. The
// read position of `fd` is neither used nor moved.
//
// Threads that cannot be started leave their pieces to the others (the
// calling thread reads too). A read that fails ends the file there: the
// pieces before it and the bytes of its own piece before the failure are
// joined, and its errno is returned. If memory runs out (std::bad_alloc)
// in a piece, in its join(), in the ring or the joining thread's buffer, or
// while a stretch is read in order (in consume() or looking for its end),
// every piece in hand is let go, the helpers are joined, and the rest of
// the file is read in order into `consumer` itself from where the bytes it
// has taken end (the start of the piece that failed, or of the block
// consume() did not take), unless consumer.piecesMayBeReadAgain() is
// false; memory that runs out in that pass reaches the caller. Any other
// exception, from a piece's consumer, join() or consume(), reaches the
// caller once every thread has stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/block_consumer.h"
#include "base/read_tuning.h"
#include "input/read_seams.h"

namespace netsift {

// Reads `fd` from offset `from` to its end in pieces as described above,
// fed to the consumers of `pool` (from BlockConsumer::piece(), at least
// one; each is reused for piece after piece) and joined into `consumer` in
// file order. Returns 0 with the offset reached in `*end`, or the errno of
// the read that failed, `*end` then being where the bytes joined end.
int readFilePieces(int fd, std::uint64_t from, std::vector<std::unique_ptr<BlockConsumer>> pool,
                   BlockConsumer& consumer, const ReadTuning& tuning, std::uint64_t* end,
                   const ReadSeams& seams = {});

}  // namespace netsift
