// Starts one external program and tells apart the ways that can fail.
//
// startChild looks the program up on PATH (findOnPath, made anew every time)
// and spawns it with posix_spawn: argv[0] is the bare name, then the request's
// arguments; no shell. The child's standard input is /dev/null; its standard
// output and standard error are both /dev/null, or, with `capture`, one and the
// same pipe whose read end the caller gets. The child inherits the environment,
// the working directory and no descriptor besides 0, 1 and 2; its signal mask
// is empty and every signal has its default action.
//
// startChild opens no descriptor to watch the child's end: a caller that needs
// one takes it with openPidfd (a capturing run can wait for its pipe's end of
// file first, and often finds the child already gone), or checks with reapChild
// from time to time.
//
// Outcomes:
//   kStarted  - the child runs; the caller owns `child` and must reap it.
//   kFailed   - nothing runs and nothing will: the lookup failed or the program
//               cannot be executed (ENOENT, EACCES, ENOEXEC, ...).
//   kShortage - nothing runs because the system is short of processes or
//               descriptors for now (EAGAIN, EMFILE, ENFILE); the same start
//               may succeed once something has ended.
//   kNoMemory - the same for memory (ENOMEM): waited out alike, but a
//               shortage of memory that never passes is memory run out.
// Nothing is printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace netsift {

// One run of an external program.
struct RunRequest {
  std::string program;            // bare name, looked up on PATH
  std::vector<std::string> args;  // the arguments after argv[0]
  bool capture = false;           // collect stdout and stderr through a pipe
};

// A started child. pipeFd is -1 without capture; pidfd is -1 until the caller
// opens one.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  int pipeFd = -1;
};

enum class StartStatus { kStarted, kFailed, kShortage, kNoMemory };

StartStatus startChild(const RunRequest& request, Child* child);

// A descriptor (close-on-exec) that becomes readable once the child `pid`,
// not yet reaped, has ended; -1 if the system refuses one (EMFILE, ENOMEM,
// ENOSYS).
int openPidfd(pid_t pid);

// Reaps `pid` if it has ended, without waiting: false while it still runs;
// otherwise true, with *exitedZero telling whether it exited by itself with
// status 0 (false also when its status was lost to a wait elsewhere). Only
// ever waits for `pid` itself, never for any child.
bool reapChild(pid_t pid, bool* exitedZero);

// Closes fd, ignoring EINTR (on Linux the descriptor is gone either way).
void closeFd(int fd);

}  // namespace netsift
