// What reading hands the input's bytes to, and the way a piece of the input
// travels from where it is read to the sets.
//
// src/input (input.h: collectInput()) reads the one source a run searches
// and hands its bytes to a BlockConsumer. The one a run uses is src/cli's
// (cli/scan_input.h): it scans the bytes for addresses and hands the
// entries, as lines, to an EntrySink (cli/entry_sink.h), which prints them,
// keeps them in a list, or puts them into a set (-u: extract/sets/
// first_seen.h; -s: extract/sets/entry_counts.h).
//
// How a piece travels:
//   1. Cut. A large regular file is cut at offsets and each piece read by
//      pread() on a helper thread (input/pieces/file_pieces.h); a stream
//      whose consumer falls behind its reader is cut from the blocks it is
//      handed into pieces that own their bytes
//      (input/pieces/stream_pieces.h). Both go through one ring of pieces
//      (input/pieces/piece_ring.h). Either way a piece starts right after a
//      cut byte (cutRule()), so it scans alone as it would within the whole
//      input.
//   2. Scanned, on a helper thread: its bytes go to the piece's consumer
//      from piece(), the sink's PieceStage (a scanner of its own), then
//      endPiece(), where the stage's ready() takes the piece's lines and
//      does what needs no order (-u: making the entries' keys; -s: the
//      counting).
//   3. Joined, on the calling thread, in input order: join() first hands on
//      the entries the top consumer still carries, then the stage's
//      passOn() does the rest (plain: printing; -u: keeping the new entries
//      and printing them; -s: nothing).
//   4. Whatever is not in a piece (a small file, a stream the calling
//      thread keeps up with, the bytes up to a stream's first cut byte, a
//      stretch with no cut byte) goes through consume() on the calling
//      thread, in order between the joins, to the same sink.
#pragma once

#include <memory>
#include <string_view>

namespace netsift {

// Receives the input, block by block, in order.
class BlockConsumer {
 public:
  virtual ~BlockConsumer() = default;
  // The next bytes of the input. The view is valid only during the call.
  virtual void consume(std::string_view bytes) = 0;
  // The reader is about to wait for bytes that have not arrived yet (a pipe
  // or terminal whose writer is slow, say): whatever the consumer holds
  // back and could already pass on should go now.
  virtual void idle() {}

  // Reading in pieces. A file read in pieces is split right after cut bytes
  // (cutRule()), and each piece goes to a consumer from piece(), fed on a
  // thread of its own and told endPiece() there when its bytes are done
  // (also when a read failed part way: its bytes so far). join() is called
  // on this consumer with each piece, in file order, on the calling thread,
  // as soon as that piece and all before it are done: this consumer must
  // then stand as if it had consumed the piece's bytes itself, and the
  // piece's consumer must stand as piece() made it, for it is used again
  // for a later piece. The first piece starts only where this consumer's
  // input so far is empty or ends in a cut byte. A consumer takes pieces
  // only if both cutRule() and piece() give one; the defaults, nullptr,
  // have every file read in order through consume().
  //
  // A cut byte is one after which this consumer's input may be cut into
  // independent pieces: what comes after it is consumed the same whatever
  // came before.
  //
  // A piece whose bytes reach far past its nominal size (no cut byte for a
  // long stretch) is not given to a piece consumer: once every piece before
  // it is joined, its bytes go to this consumer's consume() in order, on
  // the calling thread, as a read in order would give them.
  //
  // Running out of memory: a join() or consume() of a consumer that takes
  // pieces, and a piece's consumer on its thread, that throw std::bad_alloc
  // must leave this consumer so that taking the same bytes again gives what
  // one pass gives (as it was before the call, say), so that the pieces in
  // hand can be let go and the rest of the file read in one pass from that
  // piece's start, or that block's. A consumer whose piece consumers change
  // what it holds before their join() (counting on the pieces' threads,
  // say) cannot go back so, and says false to piecesMayBeReadAgain():
  // memory that runs out while its file is read in pieces reaches the
  // caller.
  using CutRule = bool (*)(char);
  virtual CutRule cutRule() const { return nullptr; }
  virtual std::unique_ptr<BlockConsumer> piece() { return nullptr; }
  virtual void endPiece() {}
  virtual void join(BlockConsumer& piece) { (void)piece; }
  virtual bool piecesMayBeReadAgain() const { return true; }
};

}  // namespace netsift
