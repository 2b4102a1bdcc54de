#include "cli/scan_input.h"

#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/scan/block_scanner.h"

namespace netsift {
namespace {

// Scans the input in order, or joins the pieces of a file read in pieces.
class ScanningConsumer final : public BlockConsumer {
 public:
  ScanningConsumer(Mode mode, EntrySink& sink)
      : scanner_(mode, EntryList::Form::kTextsOnly), sink_(sink) {}

  // Where memory runs out, the scanner goes back to where it stood before
  // the block, and the sink has taken none of the block's lines or, for
  // -u, some that it keeps once whenever they come (entry_sink.h): reading
  // the block again gives what one pass would. A file read in pieces then
  // reads on in one pass from there (input.h).
  void consume(std::string_view block) override {
    const BlockScanner::Saved before = scanner_.save();
    try {
      scanner_.consume(block);
      passOn();
    } catch (const std::bad_alloc&) {
      scanner_.restore(before);
      throw;
    }
  }
  void idle() override {
    scanner_.flushDecided();
    passOn();
    sink_.idle();
  }
  // No address of the mode holds a cut byte, so none spans a cut.
  CutRule cutRule() const override { return cutRuleFor(scanner_.mode()); }
  std::unique_ptr<BlockConsumer> piece() override { return sink_.pieceStage(scanner_.mode()); }
  // A piece starts after a cut byte, so nothing carried here reaches into it.
  // The entries of what is carried (the last bytes consumed here, before the
  // first piece or after a stretch read in order) go on first; where memory
  // runs out, those not taken wait in the scanner for the next bytes, which
  // takes them as if the join had not been.
  void join(BlockConsumer& piece) override {
    scanner_.finish();
    passOn();
    static_cast<PieceStage&>(piece).passOn();
  }
  bool piecesMayBeReadAgain() const override { return sink_.takesPiecesAtTheirTurn(); }
  void finish() {
    scanner_.finish();
    passOn();
    sink_.finish();
  }

 private:
  // The entries found so far go to the sink as one step (takeAll()).
  void passOn() {
    if (scanner_.entries().empty()) return;
    runs_.clear();
    scanner_.entries().forEachRun([this](std::string_view run) { runs_.push_back(run); });
    sink_.takeAll(runs_);
    scanner_.drain([](std::string_view) {});
  }

  BlockScanner scanner_;
  EntrySink& sink_;
  std::vector<std::string_view> runs_;  // passOn()'s, kept for its room
};

}  // namespace

bool scanInput(const std::string& fileName, const std::vector<std::string>& listedFiles, Mode mode,
               EntrySink& sink, const ReadTuning& tuning) {
  ScanningConsumer consumer(mode, sink);
  const bool ok = collectInput(fileName, listedFiles, consumer, 2, tuning);
  consumer.finish();
  return ok;
}

}  // namespace netsift
