// The run sequence: parse the command line, plan the run (run_plan.h),
// gather the entries as the input is scanned, and print them, or first
// probe (-p, keeping the entries that answer in list order) and resolve
// (-r) them. Plain, -m and -u runs print each entry as it is found; -s
// counts them and prints them sorted once the input has ended. Returns the
// process exit status (0 done, 1 input or output failure, 2 bad command
// line).
//
// Memory that runs out at any stage ends the run with status 1 and
// "Error STAGE: cannot allocate memory\n" on standard error, STAGE being
// one of "reading the command line", "collecting input", "sorting",
// "probing", "resolving names" and "writing stdout". A run that prints as
// it reads keeps the lines printed so far, and -s, which writes its lines
// as it sorts them, those written before; a run that probes or resolves
// writes only in its last stage, which allocates nothing once it has begun
// to write, so it prints nothing then.
#pragma once

namespace netsift {

int run(int argc, char** argv);

}  // namespace netsift
