// The run sequence: parse the command line, collect and scan the input,
// sort, de-duplicate, filter and resolve as the options say, print. Returns
// the process exit status (0 done, 1 input or output failure, 2 bad command
// line).
#pragma once

namespace netsift {

int run(int argc, char** argv);

}  // namespace netsift
