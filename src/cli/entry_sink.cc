#include "cli/entry_sink.h"

namespace netsift {
namespace {

// A piece's entries fit one chunk of this size (pieces are 512 KiB).
constexpr std::size_t kPieceEntryBytes = std::size_t{640} << 10;

// Keeps a piece's lines until its turn, then hands them to the sink.
class PassingStage final : public PieceStage {
 public:
  PassingStage(Mode mode, EntrySink& sink) : PieceStage(mode), sink_(sink) {}

 private:
  void ready(std::string_view lines) override { runs_.push_back(lines); }
  void pass() override {
    sink_.takeAll(runs_);
    runs_.clear();
  }

  EntrySink& sink_;
  std::vector<std::string_view> runs_;
};

class CountingStage final : public PieceStage {
 public:
  CountingStage(Mode mode, EntryCounts& counts) : PieceStage(mode), counts_(counts) {}

 private:
  void ready(std::string_view lines) override { counts_.add(lines); }
  void pass() override {}

  EntryCounts& counts_;
};

}  // namespace

PieceStage::PieceStage(Mode mode) : scanner_(mode, EntryList::Form::kTextsOnly) {
  scanner_.reserve(kPieceEntryBytes);
}

void PieceStage::consume(std::string_view block) {
  // Room for the piece's entries is made on its own thread, where running
  // out of memory only fails the piece.
  if (scanner_.entries().empty()) scanner_.reserve(kPieceEntryBytes);
  scanner_.consume(block);
}

void PieceStage::endPiece() {
  scanner_.finish();
  scanner_.entries().forEachRun([this](std::string_view run) { ready(run); });
}

void PieceStage::passOn() {
  pass();
  scanner_.reset();
}

std::unique_ptr<PieceStage> EntrySink::pieceStage(Mode mode) {
  return std::make_unique<PassingStage>(mode, *this);
}

// Makes the keys of a piece's entries on its thread; keeps the new ones in
// order at its turn.
class FirstSeenSink::Stage final : public PieceStage {
 public:
  Stage(Mode mode, FirstSeenSink& sink) : PieceStage(mode), sink_(sink) {}

 private:
  // A batch of few keys for a round of its own (more than the calling
  // thread keeps alone, fewer than a piece of short lines holds) copies its
  // lines, so that it may be held past the piece.
  void ready(std::string_view lines) override {
    if (used_ == batches_.size()) {
      batches_.emplace_back();
      lines_.emplace_back();
    }
    FirstSeen::Batch& batch = batches_[used_];
    sink_.seen_.prepare(lines, batch);
    const std::size_t keys = batch.keys.size();
    const bool hold = keys >= FirstSeen::kMinParallelEntries && keys < FirstSeenSink::kHoldBelow;
    if (hold) {
      lines_[used_].assign(lines);
      batch.lines = lines_[used_];
    }
    held_ = (used_ == 0 || held_) && hold;
    ++used_;
  }
  // Held, or (after the pieces held) kept as one round, so that the piece
  // passes on whole or not at all.
  void pass() override {
    if (used_ == 0) return;
    if (held_) {
      sink_.hold(batches_, lines_, used_);
    } else {
      sink_.passWaiting();
      sink_.passNew(batches_.data(), used_);
    }
    used_ = 0;
  }

  FirstSeenSink& sink_;
  std::vector<FirstSeen::Batch> batches_;
  std::vector<std::string> lines_;  // what held batches view
  std::size_t used_ = 0;
  bool held_ = false;  // every batch of the piece copied its lines
};

std::unique_ptr<PieceStage> FirstSeenSink::pieceStage(Mode mode) {
  return std::make_unique<Stage>(mode, *this);
}

std::unique_ptr<PieceStage> CountSink::pieceStage(Mode mode) {
  return std::make_unique<CountingStage>(mode, counts_);
}

void PrintSink::take(std::string_view lines) {
  if (!out_.append(lines)) throw OutputFailed(out_.error());
}

void PrintSink::idle() {
  if (!out_.flush()) throw OutputFailed(out_.error());
}

namespace {

void pushLines(EntryList& list, std::string_view lines) {
  for (std::size_t from = 0; from < lines.size();) {
    const std::size_t end = lines.find('\n', from);
    list.push_back(lines.substr(from, end - from));
    from = end + 1;
  }
}

}  // namespace

void ListSink::take(std::string_view lines) { takeRuns({&lines, 1}); }

void ListSink::takeAll(const std::vector<std::string_view>& runs) { takeRuns(runs); }

void ListSink::takeRuns(std::span<const std::string_view> runs) {
  // Where memory runs out, the lines taken so far are dropped again.
  const EntryList::Mark mark = list_.mark();
  try {
    for (const std::string_view run : runs) pushLines(list_, run);
  } catch (...) {
    list_.truncate(mark);
    throw;
  }
}

void FirstSeenSink::hold(std::vector<FirstSeen::Batch>& batches, std::vector<std::string>& lines,
                         std::size_t count) {
  // Lines taken in order before the piece go first.
  passPending();
  // Room first, so that a piece is held whole or not at all.
  if (held_.capacity() < held_.size() + count) held_.reserve(2 * held_.size() + count);
  if (heldLines_.capacity() < heldLines_.size() + count)
    heldLines_.reserve(2 * heldLines_.size() + count);
  for (std::size_t b = 0; b < count; ++b) {
    heldKeys_ += batches[b].keys.size() + batches[b].others.size();
    heldBytes_ += lines[b].size();
    held_.push_back(std::move(batches[b]));
    heldLines_.push_back(std::move(lines[b]));
  }
  if (heldKeys_ >= kRoundKeys || heldBytes_ >= kRoundBytes) passHeld();
}

void FirstSeenSink::passHeld() {
  if (held_.empty()) return;
  try {
    passNew(held_.data(), held_.size());
  } catch (const std::bad_alloc&) {
    // Short of memory for all of them at once: one batch a round, each let
    // go once it is kept, so that what is held shrinks as they go.
    std::size_t kept = 0;
    try {
      for (; kept < held_.size(); ++kept) {
        passNew(&held_[kept], 1);
        held_[kept] = FirstSeen::Batch{};
        heldLines_[kept] = std::string{};
      }
    } catch (...) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(kept));
      heldLines_.erase(heldLines_.begin(), heldLines_.begin() + static_cast<std::ptrdiff_t>(kept));
      heldKeys_ = 0;
      heldBytes_ = 0;
      for (std::size_t b = 0; b < held_.size(); ++b) {
        heldKeys_ += held_[b].keys.size() + held_[b].others.size();
        heldBytes_ += heldLines_[b].size();
      }
      throw;
    }
  }
  held_.clear();
  heldLines_.clear();
  heldKeys_ = 0;
  heldBytes_ = 0;
}

void FirstSeenSink::take(std::string_view lines) {
  // Lines in order come after the pieces held.
  passHeld();
  while (taken_ < kLinesOnOneThread && !lines.empty()) {
    std::size_t cut = 0;
    for (std::size_t n = 1; n < FirstSeen::kMinParallelEntries && cut < lines.size(); ++n) {
      const std::size_t nl = lines.find('\n', cut);
      cut = nl == std::string_view::npos ? lines.size() : nl + 1;
    }
    const std::string_view run = lines.substr(0, cut);
    lines.remove_prefix(cut);
    taken_ += run.size();
    seen_.prepare(run, batch_);
    passNew(&batch_, 1);
  }
  if (lines.empty()) return;
  if (pending_.size() + lines.size() > kPendingBytes) passPending();
  if (lines.size() >= kPendingBytes) {
    passNew(lines);
  } else {
    pending_.append(lines);
  }
}

void FirstSeenSink::passPending() {
  if (pending_.empty()) return;
  // Under kPendingBytes, the lines go as one round: where it fails they
  // stay pending, and the set as it was.
  passNew(pending_);
  pending_.clear();
}

void FirstSeenSink::passKept() {
  try {
    if (!kept_.empty()) {
      next_.take(kept_);
    } else if (!runs_.empty()) {
      next_.takeAll(runs_);
    }
  } catch (const std::bad_alloc&) {
    // The next sink took none of the lines: neither does the set.
    seen_.forgetLastRound();
    throw;
  }
}

}  // namespace netsift
