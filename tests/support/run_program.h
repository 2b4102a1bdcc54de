// Runs a program as a test subject: chosen argv (argv[0] included), bytes on
// standard input, a chosen environment and working directory; collects
// standard output, standard error and how it ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace netsift::testing {

struct Invocation {
  std::string program;                   // path to execute
  std::vector<std::string> argv;         // argv[0] included
  std::optional<std::string> stdinData;  // nullopt: standard input closed
  // Extra or replaced environment entries ("NAME=value"); an entry "NAME"
  // without '=' removes NAME.
  std::vector<std::string> env;
  std::string cwd;           // empty: the test's own
  std::string stdoutPath;    // non-empty: stdout goes to this file (e.g. /dev/full)
  int stdoutFd = -1;         // >= 0: stdout is this descriptor
  bool closeStdout = false;  // stdout closed
  bool closeStderr = false;
};

struct Outcome {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 if killed by a signal
  int signal = 0;       // the signal, if killed
};

Outcome runProgram(const Invocation& inv);

}  // namespace netsift::testing
