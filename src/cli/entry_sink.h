// Where the entries of a run go as the input is scanned: printed at once
// (plain, -m), printed the first time each is seen (-u), counted (-s), or
// kept in a list for the stages that need all of them (-p, -r).
//
// A sink takes lines: entries each followed by its line break, back to back
// in runs, in input order. take() is called on one thread, in order;
// a sink that does not care for order (counting) says so with unordered(),
// and then takes the lines of each piece of a file on that piece's thread
// through takeUnordered(). idle() comes when the input pauses: anything
// held back goes out.
//
// Printing sinks write through an OutputBuffer; a write that fails throws
// OutputFailed (output.h), which ends the run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/output.h"
#include "extract/entry_counts.h"
#include "extract/entry_list.h"
#include "extract/first_seen.h"
#include "extract/scanner.h"

namespace netsift {

class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void take(std::string_view lines) = 0;
  virtual bool unordered() const { return false; }
  virtual void takeUnordered(std::string_view lines) { (void)lines; }
  virtual void idle() {}
};

// Prints every line as it comes; idle() flushes.
class PrintSink final : public EntrySink {
 public:
  explicit PrintSink(OutputBuffer& out) : out_(out) {}
  void take(std::string_view lines) override;
  void idle() override;

 private:
  OutputBuffer& out_;
};

// Keeps every line in a list, in order.
class ListSink final : public EntrySink {
 public:
  explicit ListSink(EntryList::Form form) : list_(form) {}
  void take(std::string_view lines) override;
  EntryList release() { return std::move(list_); }

 private:
  EntryList list_;
};

// Passes on the lines whose entries it has not seen before.
class FirstSeenSink final : public EntrySink {
 public:
  FirstSeenSink(Mode mode, EntrySink& next) : seen_(mode), next_(next) {}
  void take(std::string_view lines) override;
  void idle() override { next_.idle(); }

 private:
  FirstSeen seen_;
  EntrySink& next_;
  std::string kept_;
};

// Counts how often each entry occurs, from any thread.
class CountSink final : public EntrySink {
 public:
  explicit CountSink(Mode mode) : counts_(mode) {}
  void take(std::string_view lines) override { counts_.add(lines); }
  bool unordered() const override { return true; }
  void takeUnordered(std::string_view lines) override { counts_.add(lines); }
  EntryCounts& counts() { return counts_; }

 private:
  EntryCounts counts_;
};

}  // namespace netsift
