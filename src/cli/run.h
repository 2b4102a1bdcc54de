// The run sequence: parse the command line, collect and scan the input,
// sort, de-duplicate, filter and resolve as the options say, print. Returns
// the process exit status (0 done, 1 input or output failure, 2 bad command
// line).
//
// Memory that runs out at any stage ends the run with status 1 and
// "Error STAGE: cannot allocate memory\n" on standard error, STAGE being
// one of "reading the command line", "collecting input", "sorting",
// "removing repeats", "probing", "resolving names" and "writing stdout".
// Standard output is written only in the last stage, which allocates nothing
// once it has begun to write, so a run that runs out prints nothing there.
#pragma once

namespace netsift {

int run(int argc, char** argv);

}  // namespace netsift
