// What netsift does when it is told to stop while its children run: it ends
// every child it started, reaps them, and only then dies by the signal it was
// sent, so that no child outlives it and its parent still sees the signal.
//
// While a StopSignals lives, the stop signals are caught: every signal whose
// default action ends the process and that reports no fault of its own,
//   SIGHUP SIGINT SIGQUIT SIGUSR1 SIGUSR2 SIGPIPE SIGALRM SIGTERM SIGSTKFLT
//   SIGXCPU SIGXFSZ SIGVTALRM SIGPROF SIGIO SIGPWR, SIGRTMIN..SIGRTMAX
// (SIGRTMIN as the C library gives it at run time, past the ones it keeps),
// except those set to be ignored when it was made: a signal netsift's parent
// chose to ignore stays ignored. The fault signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGABRT, SIGSYS) keep their default action, and SIGKILL
// and SIGSTOP cannot be caught. A caught signal only marks the run as stopping and
// makes wakeFd() readable (and it stays so), for every event loop of the run
// to see, whichever thread the signal landed on. The loops then end their
// children (run_loop.h) and return; the caller calls finish(), which puts
// the former actions back and, if a signal was caught, ends the process by
// it: its action is set to the default, it is unblocked on the calling thread
// and raised (so SIGQUIT, SIGXCPU and SIGXFSZ dump core where the limits
// allow, as their default says).
//
//   StopSignals stop;                 // before the first child starts
//   ... loops poll stop.wakeFd(), and check stopRequested() ...
//   stop.finish();                    // after every loop has returned
//
// Several may live at once (runs on several threads): the first one made
// catches the signals and the last one finished puts the actions back. A
// finish() that finds a signal caught while other runs are still under way
// waits for them; the last one ends the process.
#pragma once

#include <chrono>

namespace netsift {

inline constexpr std::chrono::milliseconds kStopCheck{100};

class StopSignals {
 public:
  StopSignals();
  // Puts the actions back if finish() was not called (an exception left the
  // run); a caught signal is then dropped.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a stop signal has been caught; -1 if none could be made
  // (no descriptor left), in which case loops check stopRequested() at least
  // every kStopCheck.
  int wakeFd() const { return wakeFd_; }

  // Puts the actions back; does not return if a stop signal was caught.
  void finish();

 private:
  int wakeFd_ = -1;
  bool finished_ = false;
};

// True once a stop signal has been caught by a living StopSignals.
bool stopRequested();

}  // namespace netsift
