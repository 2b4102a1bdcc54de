// Starting a thread on a small stack, with failure as a value.
//
// startThread() runs body() on a new thread whose stack is kThreadStackSize
// bytes, and returns 0, or the error number of the start that failed
// (EAGAIN when the system is short of threads or memory for one), having
// started nothing. It never throws: `body` is borrowed, not copied, and
// must stay alive until the thread is joined. body() must catch what it
// throws; an exception that escapes it ends the process (std::terminate),
// as with std::thread.
//
// The Thread it fills in joins the thread at the latest when it goes, so
// none outlives its owner; declared after the body, it is joined before
// the body goes:
//
//   auto read = [&ring, fd] { ring.read(fd); };
//   Thread reader;
//   if (startThread(read, &reader) != 0) { /* do the reading here instead */ }
//   ...
//   reader.join();
//
// The stack is mapped by startThread() and unmapped by join(), so that a
// thread's address space goes back the moment it is joined. Stacks the C
// library makes itself are not: glibc keeps those of ended threads (up to
// 40 MiB) for threads started later, so a run that let a dozen helpers go
// to have their room for one pass (input/pieces/file_pieces.h) still held their
// stacks, and under an address-space limit that pass could fail where it
// fits alone.
//
// Threads the program starts for its own work come from here, so all have
// the same small stack and a start that fails is a value to act on; see
// thread_memory.h for threads started otherwise.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace netsift {

// Room many times over for every thread the program starts: nothing on
// them recurses but std::sort, in small frames as deep as the logarithm of
// its items, and the largest frame, the radix sort's 16 KiB of counts
// (extract/sets/radix_sort.h), sits below a few KiB of the sets' own (a
// batch's keys, the shards' offsets): some tens of KiB in all, and
// sanitizer builds' larger frames still fit.
inline constexpr std::size_t kThreadStackSize = std::size_t{1} << 20;

// A started thread, or none. Movable; joined by join() or when it goes.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;  // joins the thread it held first
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const { return started_; }
  // Waits for the thread to end and unmaps its stack; with no thread,
  // returns at once.
  void join();

 private:
  friend int startThread(void* (*run)(void*), void* argument, Thread* thread);
  pthread_t handle_{};
  bool started_ = false;
  void* stack_ = nullptr;  // the mapping the thread runs on, guard page first
  std::size_t stackBytes_ = 0;
};

// Runs run(argument) on a new thread held by *thread (which first joins any
// thread it held); what run returns is dropped. Returns 0, or the error number with *thread
// left empty.
int startThread(void* (*run)(void*), void* argument, Thread* thread);

// How many threads startThread() has started in this process so far: for
// tests that check a run starts no thread it has no work for.
std::size_t threadsStarted();

// Runs body() on a new thread held by *thread; body is borrowed until the
// thread is joined.
template <typename Body>
int startThread(Body& body, Thread* thread) {
  return startThread(
      [](void* b) -> void* {
        (*static_cast<Body*>(b))();
        return nullptr;
      },
      &body, thread);
}

}  // namespace netsift
