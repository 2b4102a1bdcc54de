// The option set and the command-line parser.
//
// Options, each with one or two leading dashes: -u -s -m -p -r (booleans) and
// -f NAME. Names are whole words ("-us" is the undefined option "us"). The
// first argument that is "-", empty, or does not start with "-" ends the
// options; "--" ends them and is dropped. Booleans never take the next
// argument, only "=VALUE" (1 t T true TRUE True / 0 f F false FALSE False).
// -f takes "=VALUE" or else the next argument, whatever it is. The last
// occurrence of an option wins. -h/-help (also with -- or a value) asks for
// help. Errors:
//   "bad flag syntax: ---x"
//   "flag provided but not defined: -x"
//   "invalid boolean value \"yes\" for -u: parse error"
//   "flag needs an argument: -f"
#pragma once

#include <string>
#include <vector>

namespace netsift {

struct Options {
  bool sortFlag = false;
  bool uniqFlag = false;
  bool macFlag = false;
  bool pingable = false;
  bool resolveFlag = false;
  std::string fileName;
  std::vector<std::string> listedFiles;  // the arguments after the options
};

enum class ParseOutcome { kRun, kHelp, kError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kRun;
  Options options;    // filled when outcome is kRun
  std::string error;  // the message, without a line break, when kError
};

// Parses the arguments after the program name. Does not apply the implication
// of -p (the run's plan does, run_plan.h).
ParseResult parseCommandLine(const std::vector<std::string>& args);

}  // namespace netsift
