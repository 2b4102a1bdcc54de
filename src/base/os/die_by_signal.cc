/*
 * Gives a signal back its default action, then raises it on the calling thread.
 */
#include "base/os/die_by_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace netsift {

void restoreDefaultAction(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // Comes last, so that a pending `sig` meets the default action, not the old handler.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void dieBySignal(int sig) {
  restoreDefaultAction(sig);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace netsift
