#include "cli/entry_sink.h"

namespace netsift {

void PrintSink::take(std::string_view lines) {
  if (!out_.append(lines)) throw OutputFailed(out_.error());
}

void PrintSink::idle() {
  if (!out_.flush()) throw OutputFailed(out_.error());
}

void ListSink::take(std::string_view lines) {
  for (std::size_t from = 0; from < lines.size();) {
    const std::size_t end = lines.find('\n', from);
    list_.push_back(lines.substr(from, end - from));
    from = end + 1;
  }
}

void FirstSeenSink::take(std::string_view lines) {
  kept_.clear();
  seen_.keepNew(lines, kept_);
  if (!kept_.empty()) next_.take(kept_);
}

}  // namespace netsift
