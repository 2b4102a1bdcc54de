// Ending the process by a signal, as if it had never been caught: what a
// filter does after a write to a closed pipe (SIGPIPE) or once its children
// are ended after a stop signal, so that its parent sees the signal.
//
//   dieBySignal(SIGPIPE);  // does not return
#pragma once

namespace netsift {

// Sets the action of `sig` to its default and unblocks it on the calling
// thread (the right mask in a process of several threads), whatever the
// parent left it as.
void restoreDefaultAction(int sig);

// restoreDefaultAction(), then raises `sig`, so that its default action
// takes place: SIGQUIT, SIGXCPU and SIGXFSZ dump core where the limits
// allow. If that does not end the process (a signal whose default is to be
// ignored), exits with status 128 + sig.
[[noreturn]] void dieBySignal(int sig);

}  // namespace netsift
