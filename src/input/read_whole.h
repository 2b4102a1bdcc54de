// Internal to src/input: other modules use input.h.
//
// Reading one open descriptor whole, the way that suits what it is (see
// input.h): a large regular file in pieces at once, a stream through a
// reader thread, anything else in order. And taking in one listed file
// with it.
#pragma once

#include <span>
#include <string_view>

#include "base/block_consumer.h"
#include "base/read_tuning.h"
#include "input/read_seams.h"

namespace netsift {

// What every read of one collection shares: how to read, where tests put
// their fakes, the calling thread's buffer, where the bytes go and where
// messages go.
struct Reading {
  const ReadTuning& tuning;
  const ReadSeams& seams;
  std::span<char> buffer;
  BlockConsumer& consumer;
  int errorFd;
};

// Reads all of `fd` from its current offset into the consumer. `atCut`:
// the consumer's input so far is empty or ends in a cut byte (its
// cutRule()), so pieces may start here. Returns 0 at the end of input, else
// the errno of the read that failed, the consumer having been handed every
// byte before the failure. The offset of `fd` is then at the end of what
// was read, as after reading in order.
int readWhole(const Reading& reading, int fd, bool atCut);

// Takes in one listed file already opened as `fd` (not closed here): its
// bytes, then one "\n", also when reading fails part way; then
// "Error reading file NAME: read NAME: reason\n" goes to the error
// descriptor. Returns whether the file was read to its end.
bool readListedFd(const Reading& reading, int fd, std::string_view name, bool atCut);

}  // namespace netsift
