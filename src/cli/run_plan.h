// How a run goes, worked out once from the option set (after -p has set -s
// and -u): which addresses are searched for, and how the entries are
// gathered while the input is read.
//
//   options              gathering
//   (none), -m           printed as found
//   -u                   printed the first time each is seen
//   -s, -s -u, -p        counted, then printed (or probed) in sorted order
//   -r                   kept in a list, then resolved
//   -u -r                first occurrences kept in a list, then resolved
//
// A run that would print as found but writes to a regular file it also
// reads (netsift -f log >> log) keeps the entries in a list instead and
// prints them after the input has ended, so it never reads its own output.
#pragma once

#include "cli/options.h"
#include "extract/scan/scanner.h"

namespace netsift {

enum class Gathering { kPrint, kCount, kList };

struct RunPlan {
  Mode mode = Mode::kIpv4;
  Gathering gathering = Gathering::kPrint;
  bool firstSeenOnly = false;  // repeats dropped as the entries are gathered (-u)
};

// `outputIsInput`: standard output is a regular file among the inputs.
RunPlan planRun(const Options& options, bool outputIsInput);

// Whether standard output is a regular file that the run also reads: the
// -f file, a listed file or standard input (same device and inode).
bool outputIsAnInput(const Options& options);

}  // namespace netsift
