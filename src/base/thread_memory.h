// Keeps threads from reserving address space they never use.
//
// By default glibc gives each thread that allocates an arena of its own, 64
// MiB of address space reserved at once, and gives each thread a stack as
// large as the stack limit (commonly 8 MiB, and as much as it is raised to).
// Eight threads scanning a large file in sections thus reserved half a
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
#pragma once

namespace netsift {

void limitThreadReservations();

}  // namespace netsift
