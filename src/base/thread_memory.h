// Keeps threads from reserving address space they never use.
//
// By default glibc gives each thread that allocates an arena of its own, 64
// MiB of address space reserved at once, and gives each thread a stack as
// large as the stack limit (commonly 8 MiB, and as much as it is raised to).
// Eight threads scanning a large file in pieces thus reserved half a
// gigabyte they never touched, which is what a lowered address-space limit
// (ulimit -v) counts: the run then failed where reading the same bytes from
// a pipe fitted easily. After limitThreadReservations() every thread
// allocates from the one main arena, and a thread started without a stack
// size of its own (by std::thread, say) gets at most kThreadStackSize, as
// those from startThread() (thread.h) do. Other C libraries are left as
// they are.
//
// Call it first thing, before any thread is started; it changes nothing
// that the run's results depend on.
//
// The main thread's stack, unlike those, grows on demand, and a growth that
// finds the address space full kills the process with SIGSEGV instead of
// failing an allocation: under ulimit -v a run that had used up its limit
// died in the first call with a large frame (the counting sets keep 128 KiB
// of scratch on the stack). reserveMainStack() grows the calling thread's
// stack to kMainStackReserve bytes at once (less where the stack limit is
// lower), while the address space is still free, so the work that helper
// threads do on their fixed stacks runs on the main thread too. Call it
// first thing, on the main thread.
#pragma once

#include <cstddef>

namespace netsift {

inline constexpr std::size_t kMainStackReserve = std::size_t{512} << 10;

void limitThreadReservations();
void reserveMainStack();

}  // namespace netsift
