// How a run goes, worked out once from the option set: which addresses are
// searched for, how the entries are gathered while the input is read,
// whether repeats are dropped, and whether the entries are probed and
// resolved. The run reads the plan alone, never the options it came from
// (but for the input's names); -p implies -s and -u here.
//
//   options              gathering                   after the input ends
//   (none), -m           printed as found
//   -u                   printed the first time
//                        each is seen
//   -s                   counted                     printed in sorted order
//   -s -u                counted                     each printed once, sorted
//   -p (also -s, -u)     counted                     each probed once; those
//                                                    that answer printed (with
//                                                    -r resolved), sorted
//   -r                   kept in a list              resolved, in input order
//   -u -r                first occurrences kept      resolved, in input order
//                        in a list
//   -s -r, -s -u -r      counted                     resolved, in sorted order
//
// A run that would print as found but writes to a regular file it also
// reads (netsift -f log >> log) keeps the entries in a list instead and
// prints them after the input has ended, so it never reads its own output.
#pragma once

#include "base/entry_list.h"
#include "cli/options.h"
#include "extract/scan/scanner.h"

namespace netsift {

enum class Gathering { kPrint, kCount, kList };

struct RunPlan {
  Mode mode = Mode::kIpv4;
  Gathering gathering = Gathering::kPrint;
  // Each entry is kept once (-u, and -p): the first time it is seen
  // (kPrint, kList: firstSeenOnly), or once in the sorted counts (kCount).
  bool dropRepeats = false;
  // The entries go through a first-seen filter as they are found, before
  // they are printed or listed.
  bool firstSeenOnly = false;
  // The form of the list the entries are kept in before the end (kList, and
  // kCount with -p or -r): their texts alone where they are only printed.
  EntryList::Form listForm = EntryList::Form::kTextsOnly;
  bool probe = false;    // only the entries that answer a probe are printed (-p)
  bool resolve = false;  // each entry printed with what a lookup answers (-r)
};

// `outputIsInput`: standard output is a regular file among the inputs.
RunPlan planRun(const Options& options, bool outputIsInput);

// Whether standard output is a regular file that the run also reads: the
// -f file, a listed file or standard input (same device and inode).
bool outputIsAnInput(const Options& options);

}  // namespace netsift
