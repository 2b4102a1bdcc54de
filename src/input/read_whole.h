// Internal to src/input: other modules use input.h and write_fd.h.
//
// Reading one open descriptor whole, the way that suits what it is (see
// input.h): a large regular file in sections at once, a stream through a
// reader thread, anything else in order. And taking in one listed file
// with it.
#pragma once

#include <span>
#include <string_view>

#include "input/input.h"

namespace netsift {

// Reads all of `fd` from its current offset into `consumer`. `atCut`: the
// consumer's input so far is empty or ends in a cut byte (its cutRule()), so
// pieces may start here. Returns 0 at the end of input, else the errno of
// the read that failed, the consumer having been handed every byte before
// the failure. The offset of `fd` is then at the end of what was read, as
// after reading in order.
int readWhole(int fd, BlockConsumer& consumer, const ReadTuning& tuning, std::span<char> buffer,
              bool atCut, const ReadSeams& seams = {});

// Takes in one listed file already opened as `fd` (not closed here): its
// bytes, then one "\n", also when reading fails part way; then
// "Error reading file NAME: read NAME: reason\n" goes to `errorFd`. Returns
// whether the file was read to its end.
bool readListedFd(int fd, std::string_view name, const ReadTuning& tuning, std::span<char> buffer,
                  BlockConsumer& consumer, int errorFd, bool atCut, const ReadSeams& seams = {});

}  // namespace netsift
