#include "cli/run_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace netsift {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name that stat() fails on, such as a missing file, counts as no match.
bool isFile(const std::string& name, const struct stat& out) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && sameFile(st, out);
}

}  // namespace

RunPlan planRun(const Options& options, bool outputIsInput) {
  RunPlan plan;
  plan.mode = modeFor(options.macFlag);
  plan.probe = options.pingable;
  plan.resolve = options.resolveFlag;
  // Probes take each entry once, and what answers is printed sorted.
  plan.dropRepeats = options.uniqFlag || plan.probe;
  if (options.sortFlag || plan.probe) {
    plan.gathering = Gathering::kCount;
  } else {
    plan.gathering = plan.resolve || outputIsInput ? Gathering::kList : Gathering::kPrint;
  }
  plan.firstSeenOnly = plan.dropRepeats && plan.gathering != Gathering::kCount;
  // Probes and lookups read the entries by index.
  plan.listForm =
      plan.probe || plan.resolve ? EntryList::Form::kIndexed : EntryList::Form::kTextsOnly;
  return plan;
}

bool outputIsAnInput(const Options& options) {
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  if (!options.fileName.empty()) return isFile(options.fileName, out);
  if (!options.listedFiles.empty()) {
    for (const std::string& name : options.listedFiles)
      if (isFile(name, out)) return true;
    return false;
  }
  // Standard input matters only when no file is named.
  struct stat in;
  return ::fstat(STDIN_FILENO, &in) == 0 && sameFile(in, out);
}

}  // namespace netsift
