#include "cli/scan_input.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "extract/byte_class.h"
#include "extract/scanner.h"

namespace netsift {
namespace {

// Feeds blocks to the scanner. The few bytes at a block's end whose window
// reaches past it are carried and scanned together with the next block's
// first bytes, so the entries are exactly those of the whole input at once.
class ScanningConsumer final : public BlockConsumer {
 public:
  explicit ScanningConsumer(bool mac) : mac_(mac) {}

  void consume(std::string_view block) override {
    if (!carry_.empty()) {
      if (block.size() < kMaxAddressLength) {
        carry_.append(block);
        if (carry_.size() >= 2 * kMaxAddressLength) {
          carry_.erase(0, scanAddresses(carry_, mac_, false, matches_));
        }
        return;
      }
      // Join the carried tail with just enough of the block for every
      // carried start position to be tried; the search then goes on inside
      // the block itself.
      const std::size_t carried = carry_.size();
      carry_.append(block.substr(0, kMaxAddressLength));
      const std::size_t resume = scanAddresses(carry_, mac_, false, matches_);
      carry_.clear();
      block.remove_prefix(resume - carried);
    }
    carry_.assign(block.substr(scanAddresses(block, mac_, false, matches_)));
  }

  void mark() override {
    markedCount_ = matches_.size();
    markedCarry_ = carry_;
  }

  void rollback() override {
    matches_.truncate(markedCount_);
    carry_ = markedCarry_;
  }

  std::unique_ptr<BlockConsumer> section() override {
    return std::make_unique<ScanningConsumer>(mac_);
  }

  void endSection() override { finish(); }

  // The input so far ends in a cut byte, so nothing carried can reach into
  // the section: the carried tail is scanned to its end first.
  void join(BlockConsumer& section) override {
    finish();
    matches_.append(std::move(static_cast<ScanningConsumer&>(section).matches_));
  }

  // No more bytes follow: the carried tail is scanned to its end.
  void finish() {
    scanAddresses(carry_, mac_, true, matches_);
    carry_.clear();
  }

  EntryList take() { return std::move(matches_); }

 private:
  bool mac_;
  EntryList matches_;
  std::string carry_;
  std::size_t markedCount_ = 0;
  std::string markedCarry_;
};

}  // namespace

bool isIpv4Cut(char c) { return !isDigit(c) && !isDot(c); }
bool isMacCut(char c) { return !isHex(c) && !isMacSeparator(c); }

bool scanInput(const Options& options, bool mac, EntryList& matches, const ReadTuning& tuning) {
  ReadTuning scanning = tuning;
  scanning.isCut = mac ? isMacCut : isIpv4Cut;
  ScanningConsumer consumer(mac);
  if (!collectInput(options.fileName, options.fileNames, consumer, 2, scanning)) return false;
  consumer.finish();
  matches = consumer.take();
  return true;
}

}  // namespace netsift
