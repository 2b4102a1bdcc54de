#include "cli/scan_input.h"

#include <string>
#include <string_view>

#include "extract/scanner.h"

namespace netsift {
namespace {

// Feeds blocks to the scanner. The few bytes at a block's end whose window
// reaches past it are carried and scanned together with the next block's
// first bytes, so the entries are exactly those of the whole input at once.
class ScanningConsumer final : public BlockConsumer {
 public:
  ScanningConsumer(bool mac, EntryList& matches) : mac_(mac), matches_(matches) {}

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

  void finish() {
    scanAddresses(carry_, mac_, true, matches_);
    carry_.clear();
  }

 private:
  bool mac_;
  EntryList& matches_;
  std::string carry_;
  std::size_t markedCount_ = 0;
  std::string markedCarry_;
};

}  // namespace

bool scanInput(const Options& options, bool mac, EntryList& matches, std::size_t blockSize) {
  ScanningConsumer consumer(mac, matches);
  if (!collectInput(options.fileName, options.fileNames, consumer, 2, blockSize)) return false;
  consumer.finish();
  return true;
}

}  // namespace netsift
