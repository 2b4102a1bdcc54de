#include "cli/scan_input.h"

#include <memory>
#include <utility>

#include "extract/block_scanner.h"
#include "extract/byte_class.h"

namespace netsift {
namespace {

// Hands the blocks of the input to a BlockScanner.
class ScanningConsumer final : public BlockConsumer {
 public:
  ScanningConsumer(std::unique_ptr<BlockScanner> scanner, bool mac)
      : scanner_(std::move(scanner)), mac_(mac) {}

  void consume(std::string_view block) override { scanner_->consume(block); }
  void mark() override { scanner_->mark(); }
  void rollback() override { scanner_->rollback(); }
  // No address of the mode holds a cut byte, so none spans a cut.
  CutRule cutRule() const override { return mac_ ? isMacCut : isIpv4Cut; }
  std::unique_ptr<BlockConsumer> section() override {
    return std::make_unique<ScanningConsumer>(scanner_->section(), mac_);
  }
  void endSection() override { scanner_->endSection(); }
  void join(BlockConsumer& section) override {
    scanner_->join(*static_cast<ScanningConsumer&>(section).scanner_);
  }

  BlockScanner& scanner() { return *scanner_; }

 private:
  std::unique_ptr<BlockScanner> scanner_;
  const bool mac_;
};

}  // namespace

bool scanInput(const Options& options, bool mac, EntryList& matches, const ReadTuning& tuning) {
  // Entries that are only printed, in input order, need no handles.
  const bool printedAsFound =
      !options.sortFlag && !options.uniqFlag && !options.pingable && !options.resolveFlag;
  ScanningConsumer consumer(
      std::make_unique<BlockScanner>(
          modeFor(mac), options.uniqFlag ? Repeats::kDrop : Repeats::kKeep,
          printedAsFound ? EntryList::Form::kTextsOnly : EntryList::Form::kIndexed),
      mac);
  if (!collectInput(options.fileName, options.listedFiles, consumer, 2, tuning)) return false;
  consumer.scanner().finish();
  matches = consumer.scanner().take();
  return true;
}

}  // namespace netsift
