#include "cli/scan_input.h"

#include <memory>
#include <utility>

#include "extract/scan/block_scanner.h"

namespace netsift {
namespace {

// A piece's entries fit one chunk of this size (pieces are 512 KiB).
constexpr std::size_t kPieceEntryBytes = std::size_t{640} << 10;

// Scans one piece of a file on the thread that reads it.
class PieceConsumer final : public BlockConsumer {
 public:
  PieceConsumer(Mode mode, EntrySink& sink)
      : scanner_(mode, EntryList::Form::kTextsOnly), stage_(sink.pieceStage()) {
    scanner_.reserve(kPieceEntryBytes);
  }

  void consume(std::string_view block) override { scanner_.consume(block); }
  void endSection() override {
    scanner_.finish();
    scanner_.entries().forEachRun([this](std::string_view run) { stage_->ready(run); });
  }
  // Hands the piece's entries on, in order, on the joining thread.
  void passOn() {
    stage_->passOn();
    scanner_.reset();
    scanner_.reserve(kPieceEntryBytes);
  }

 private:
  BlockScanner scanner_;
  std::unique_ptr<PieceStage> stage_;
};

// Scans the input in order, or joins the pieces of a file read in pieces.
class ScanningConsumer final : public BlockConsumer {
 public:
  ScanningConsumer(Mode mode, EntrySink& sink)
      : scanner_(mode, EntryList::Form::kTextsOnly), sink_(sink) {}

  void consume(std::string_view block) override {
    scanner_.consume(block);
    passOn();
  }
  void idle() override {
    scanner_.flushToCut();
    passOn();
    sink_.idle();
  }
  // No address of the mode holds a cut byte, so none spans a cut.
  CutRule cutRule() const override { return scanner_.mode() == Mode::kMac ? isMacCut : isIpv4Cut; }
  std::unique_ptr<BlockConsumer> section() override {
    return std::make_unique<PieceConsumer>(scanner_.mode(), sink_);
  }
  // A piece starts after a cut byte, so nothing carried here reaches into it.
  void join(BlockConsumer& piece) override {
    scanner_.finish();
    passOn();
    static_cast<PieceConsumer&>(piece).passOn();
  }
  void finish() {
    scanner_.finish();
    passOn();
  }

 private:
  void passOn() {
    if (!scanner_.entries().empty())
      scanner_.drain([this](std::string_view run) { sink_.take(run); });
  }

  BlockScanner scanner_;
  EntrySink& sink_;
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
