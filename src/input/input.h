// Input collection: reads the one source a run searches and hands its bytes on
// in blocks. Knows nothing of addresses.
//
// The source is the first that applies:
//   1. `fileName` not empty: that file alone, unchanged. Any listed names are
//      not even opened. If it cannot be read, the message below is written and
//      collectInput() returns false (the run ends with status 1).
//   2. `fileNames` not empty: each in order, each followed by one line break
//      (also after an empty file). A file that cannot be read gets its message,
//      contributes nothing, and the others are still read.
//   3. Standard input, to its end; failure is reported as for `fileName`, with
//      the name "/dev/stdin".
//
// Messages, written to `errorFd` as they happen:
//   "Error reading file NAME: open NAME: no such file or directory\n"
//   "Error reading file NAME: read NAME: is a directory\n"
//   "Error reading stdin: read /dev/stdin: bad file descriptor\n"
// The reason is the system's description of errno in lower case.
#pragma once

#include <cstddef>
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
  // A listed file starts: remember the state to go back to.
  virtual void mark() = 0;
  // The file since the last mark() failed part way: forget what it gave.
  virtual void rollback() = 0;
};

inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;

bool collectInput(const std::string& fileName, const std::vector<std::string>& fileNames,
                  BlockConsumer& consumer, int errorFd = 2,
                  std::size_t blockSize = kDefaultBlockSize);

// "OP NAME: reason", the reason being strerror(err) in lower case:
// errorText("open", "x", ENOENT) == "open x: no such file or directory".
std::string errorText(std::string_view op, std::string_view name, int err);

}  // namespace netsift
