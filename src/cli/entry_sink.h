// Where the entries of a run go as the input is scanned: printed at once
// (plain, -m), printed the first time each is seen (-u), counted (-s), or
// kept in a list for the stages that need all of them (-p, -r).
//
// A sink takes lines: entries each followed by its line break, back to back
// in runs, in input order. take() is called on one thread, in order, and
// idle() when the input pauses: anything held back goes out.
//
// Input read in pieces is scanned piece by piece, each by a PieceStage the
// sink makes: the piece's consumer (base/block_consumer.h), which scans its
// bytes on the piece's own thread and hands its lines over in two steps.
// ready(lines), on that thread once the bytes are done, may do there
// whatever needs no order (counting, or making the keys of the entries);
// pass(), on the joining thread in input order, does the rest. The lines
// stay valid from ready() to pass(). The default stage passes the lines to
// take().
//
// Running out of memory (std::bad_alloc) in takeAll() or in a stage's
// passOn() leaves the sink so that taking the same lines again gives what
// one call would have, so that the run may let the pieces in hand go and
// read their bytes again in one pass: ListSink and the stages take all or
// none; FirstSeenSink may have passed on some of the lines (whole rounds),
// which it keeps once whenever they come again; print sinks never run out
// there. A sink whose stages act in ready() (counting) cannot go back:
// takesPiecesAtTheirTurn() says false, and memory that runs out while a
// file is read in pieces ends the run.
//
// Printing sinks write through an OutputBuffer; a write that fails throws
// OutputFailed (output.h), which ends the run.
#pragma once

#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/block_consumer.h"
#include "base/entry_list.h"
#include "cli/output.h"
#include "extract/scan/block_scanner.h"
#include "extract/scan/scanner.h"
#include "extract/sets/entry_counts.h"
#include "extract/sets/first_seen.h"

namespace netsift {

class PieceStage : public BlockConsumer {
 public:
  explicit PieceStage(Mode mode);
  // The piece's bytes, scanned on its thread.
  void consume(std::string_view block) final;
  void endPiece() final;
  // The piece's turn, on the joining thread; the stage is then ready for
  // another piece. If it throws std::bad_alloc, nothing has gone on.
  void passOn();

 protected:
  // Lines of the piece, on its thread; called once for each run of them.
  virtual void ready(std::string_view lines) = 0;
  // What is left to do at the piece's turn.
  virtual void pass() = 0;

 private:
  BlockScanner scanner_;
};

class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void take(std::string_view lines) = 0;
  // take() of each run in order, as one step: all are taken or none.
  virtual void takeAll(const std::vector<std::string_view>& runs) {
    for (const std::string_view run : runs) take(run);
  }
  virtual void idle() {}
  // The input has ended: anything held back goes on.
  virtual void finish() {}
  // The stage of one piece, scanned for `mode`'s addresses.
  virtual std::unique_ptr<PieceStage> pieceStage(Mode mode);
  virtual bool takesPiecesAtTheirTurn() const { return true; }
};

// Prints every line as it comes; idle() flushes.
class PrintSink final : public EntrySink {
 public:
  explicit PrintSink(OutputBuffer& out) : out_(out) {}
  void take(std::string_view lines) override;
  void idle() override;

 private:
  OutputBuffer& out_;
};

// Keeps every line in a list, in order.
class ListSink final : public EntrySink {
 public:
  explicit ListSink(EntryList::Form form) : list_(form) {}
  void take(std::string_view lines) override;
  void takeAll(const std::vector<std::string_view>& runs) override;
  EntryList release() { return std::move(list_); }

 private:
  void takeRuns(std::span<const std::string_view> runs);

  EntryList list_;
};

// Passes on the lines whose entries it has not seen before. Its first
// kLinesOnOneThread bytes of lines taken go to the set in runs of fewer
// than FirstSeen::kMinParallelEntries lines, which the set keeps on the
// calling thread: a run over less than a piece of input (512 KiB, which
// gives at most 586 KiB of lines, an entry being 7 bytes or more and its
// line one more) starts no thread for its set, whatever its blocks' size.
// Lines taken after those wait, copied, until kPendingBytes of them are
// there (or the input pauses or ends, or a piece comes), and then go as
// one round; a run of that many or more goes at once. So a batch the set
// takes is about a piece, not a block (a read's few thousand lines, of
// which, from a pool of 1,000 addresses, half are a first in their
// block), and its repeats within the batch go before any lookup.
//
// Pieces make their keys on their own threads. A piece whose batches each
// hold from FirstSeen::kMinParallelEntries to kHoldBelow keys (long lines:
// few addresses in 512 KiB) copies its lines there and, at its turn, is
// held, in order, until the pieces held hold kRoundKeys keys or
// kRoundBytes bytes of lines (or the input pauses, ends, or comes in
// order again, or a piece comes that is not held), and then kept with them
// as one round: a round that shares few keys out to the set's threads
// costs more in its hand-off than in its work. Other pieces are kept at
// their turn, each as one round. Held pieces own their lines, so they outlive the piece's
// slot; where memory runs out as they are kept, they are kept one batch a
// round, each let go once kept, and those left stay held (a round takes
// all or none); the piece that failed, read again, repeats its own lines,
// which are then no longer new.
class FirstSeenSink final : public EntrySink {
 public:
  static constexpr std::size_t kLinesOnOneThread = std::size_t{1} << 20;
  static constexpr std::size_t kRoundKeys = std::size_t{1} << 18;
  static constexpr std::size_t kRoundBytes = std::size_t{1} << 20;
  static constexpr std::size_t kHoldBelow = std::size_t{1} << 15;
  static constexpr std::size_t kPendingBytes = std::size_t{1} << 19;

  FirstSeenSink(Mode mode, const KeyHash& hash, EntrySink& next) : seen_(mode, hash), next_(next) {}
  void take(std::string_view lines) override;
  void idle() override {
    passWaiting();
    next_.idle();
  }
  void finish() override {
    passWaiting();
    next_.finish();
  }
  // Pieces make their entries' keys on their own threads.
  std::unique_ptr<PieceStage> pieceStage(Mode mode) override;

 private:
  class Stage;
  // Passes on the lines of `lines`, `count` prepared batches or one run,
  // whose entries are new. Where memory runs out, the set takes back what
  // it took of the last round, so that a round passes on whole or not at
  // all (batches: one round; a run: one round for each 1 MiB of it).
  void passNew(std::string_view lines) {
    kept_.clear();
    runs_.clear();
    seen_.keepNew(lines, kept_);
    passKept();
  }
  void passNew(const FirstSeen::Batch* batches, std::size_t count) {
    kept_.clear();
    runs_.clear();
    seen_.keepNew(batches, count, runs_);
    passKept();
  }
  // Hands kept_ and runs_ (one of them is empty) to the next sink.
  void passKept();
  // Holds a piece's batches and the lines they view, moved in; passes the
  // pieces held on once they hold kRoundKeys keys or kRoundBytes bytes.
  void hold(std::vector<FirstSeen::Batch>& batches, std::vector<std::string>& lines,
            std::size_t count);
  // Passes on the new lines of the pieces held, as one round.
  void passHeld();
  // Passes on the new lines of pending_, as one round.
  void passPending();
  // Both: at most one of them holds anything (lines taken in order pass
  // the pieces held first, and a piece held the lines pending).
  void passWaiting() {
    passPending();
    passHeld();
  }

  FirstSeen seen_;
  EntrySink& next_;
  std::string kept_;
  std::vector<std::string_view> runs_;  // of the lines of batches, not copied
  std::size_t taken_ = 0;               // bytes of lines taken, up to kLinesOnOneThread
  std::string pending_;                 // lines taken in order, not yet kept
  FirstSeen::Batch batch_;
  // The pieces held: their batches, in order, and the lines they view.
  std::vector<FirstSeen::Batch> held_;
  std::vector<std::string> heldLines_;
  std::size_t heldKeys_ = 0;
  std::size_t heldBytes_ = 0;
};

// Counts how often each entry occurs, from any thread.
class CountSink final : public EntrySink {
 public:
  CountSink(Mode mode, const KeyHash& hash) : counts_(mode, hash) {}
  void take(std::string_view lines) override { counts_.add(lines); }
  // Pieces are counted on their own threads, before their turn.
  std::unique_ptr<PieceStage> pieceStage(Mode mode) override;
  bool takesPiecesAtTheirTurn() const override { return false; }
  EntryCounts& counts() { return counts_; }

 private:
  EntryCounts counts_;
};

}  // namespace netsift
