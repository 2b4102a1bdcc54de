// Input collection: reads the one source a run searches and hands its bytes on
// in blocks. Knows nothing of addresses. With write_fd.h, the interface of
// src/input; its other headers are internal to it.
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
//   - a regular file of at least ReadTuning::sectionMinSize bytes, when the
//     consumer takes sections (it has a cut rule and gives section()) and
//     more than one thread may read: in pieces on several threads at once,
//     joined in file order as they are done (sections.h);
//   - a pipe, FIFO or other stream: by a reader thread a few blocks ahead of
//     the consumer, the pipe enlarged first (read_ahead.h); the consumer is
//     told idle() whenever the stream has no bytes ready, and before a
//     listed file is opened at its turn (opening a FIFO waits for its
//     writer). When the consumer takes sections and more than one thread
//     may scan, its bytes are also cut into pieces that own their bytes,
//     scanned on helper threads and joined in input order, every piece in
//     hand joined before each idle() (stream_pieces.h);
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

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // (cutRule()), and each piece goes to a consumer from section(), fed on a
  // thread of its own and told endSection() there when its bytes are done
  // (also when a read failed part way: its bytes so far). join() is called
  // on this consumer with each piece, in file order, on the calling thread,
  // as soon as that piece and all before it are done: this consumer must
  // then stand as if it had consumed the piece's bytes itself, and the
  // piece's consumer must stand as section() made it, for it is used again
  // for a later piece. The first piece starts only where this consumer's
  // input so far is empty or ends in a cut byte. A consumer takes pieces
  // only if both cutRule() and section() give one; the defaults, nullptr,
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
  virtual std::unique_ptr<BlockConsumer> section() { return nullptr; }
  virtual void endSection() {}
  virtual void join(BlockConsumer& section) { (void)section; }
  virtual bool piecesMayBeReadAgain() const { return true; }
};

// Small enough that the buffer a read() copies into is still in the core's
// cache when the consumer reads it; larger blocks were measured slower.
inline constexpr std::size_t kDefaultBlockSize = std::size_t{64} << 10;
inline constexpr std::size_t kDefaultReadAheadBlockSize = std::size_t{256} << 10;

// How input is read. Every size is a parameter so that tests can make each
// one tiny and reach every boundary with small files.
struct ReadTuning {
  // The most bytes one read asks for; also the size of each read buffer.
  std::size_t blockSize = kDefaultBlockSize;
  // Regular files smaller than this are read in order.
  std::size_t sectionMinSize = std::size_t{16} << 20;
  // Threads reading pieces at once; 0: as many as the process may use, up
  // to 12. With 1, files are read in order.
  std::size_t threads = 0;
  // Nominal bytes per piece; 0: 512 KiB.
  std::size_t sectionSize = 0;
  // How many bytes from a nominal cut are searched for a cut byte; where
  // there is none, the piece before goes on into the next one.
  std::size_t cutWindow = 4096;
  // Pieces in hand at once (being read, or done and waiting for those
  // before them), for each thread.
  std::size_t piecesPerThread = 2;
  // A piece whose cut windows hold no cut byte for more than this many
  // nominal pieces past its own (at least 1) is read by the joining thread
  // in order, straight into the consumer, instead of being held whole by a
  // piece consumer: so a piece read on a helper holds at most this many
  // nominal pieces and a window, and a stretch with no cut byte streams.
  std::size_t longPieceSpan = 2;
  // Blocks a reader thread may hold ahead of the consumer; below 2, streams
  // are read on the calling thread.
  std::size_t readAheadBlocks = 8;
  // The most bytes one read of a stream asks for when a reader thread reads
  // it ahead, and the size of each of its blocks; 0: blockSize. That thread
  // copies on a core of its own, so larger reads cost the scan no cache,
  // and a pipe then takes fewer, longer copies: 256 KiB was about 10% faster
  // than 64 KiB through cat.
  std::size_t readAheadBlockSize = kDefaultReadAheadBlockSize;
  // A stream that may be read in pieces is scanned as it comes on the
  // calling thread while its reader thread holds fewer than this many
  // blocks read ahead of it (where no reader thread runs: while reads come
  // back short of a block), and cut into pieces from the block that finds
  // it so far behind, until the helpers stand idle with the reader no
  // further ahead. 0: in pieces from the start.
  std::size_t piecesFromBacklog = 4;
};

// Where input collection meets the system, for tests to put fakes in. A
// null member is the real system call.
struct ReadSeams {
  // How sections are read: pread(2), or a file that fails or changes at
  // chosen offsets.
  ssize_t (*positionalRead)(int fd, char* to, std::size_t size, std::uint64_t offset) = nullptr;
};

bool collectInput(const std::string& fileName, const std::vector<std::string>& listedFiles,
                  BlockConsumer& consumer, int errorFd = 2, const ReadTuning& tuning = {},
                  const ReadSeams& seams = {});

}  // namespace netsift
