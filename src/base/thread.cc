#include "base/thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace netsift {
namespace {

std::atomic<std::size_t> startedCount{0};

// The page below the stack, left inaccessible, so that a stack that runs
// over faults at once instead of writing into whatever is mapped below.
std::size_t guardBytes() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_),
      started_(std::exchange(other.started_, false)),
      stack_(std::exchange(other.stack_, nullptr)),
      stackBytes_(std::exchange(other.stackBytes_, 0)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
    stack_ = std::exchange(other.stack_, nullptr);
    stackBytes_ = std::exchange(other.stackBytes_, 0);
  }
  return *this;
}

void Thread::join() {
  if (!started_) return;
  // Fails only for a handle that is not a joinable thread, which this never
  // holds.
  (void)::pthread_join(handle_, nullptr);
  started_ = false;
  // The thread has ended (its exit is what the join waits for): nothing
  // runs on the stack now.
  (void)::munmap(std::exchange(stack_, nullptr), std::exchange(stackBytes_, 0));
}

int startThread(void* (*run)(void*), void* argument, Thread* thread) {
  thread->join();
  const std::size_t guard = guardBytes();
  const std::size_t bytes = guard + kThreadStackSize;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
  // An anonymous mapping takes no descriptor: -1 is what mmap(2) asks for.
  // cppcheck-suppress invalidFunctionArg
  void* const stack = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, kFlags, -1, 0);
  if (stack == MAP_FAILED) return EAGAIN;  // what pthread_create() says for it
  // A stack without its guard still works: the guard is a safety net.
  (void)::mprotect(stack, guard, PROT_NONE);
  pthread_attr_t attributes;
  int err = ::pthread_attr_init(&attributes);
  if (err == 0) {
    err = ::pthread_attr_setstack(&attributes, static_cast<char*>(stack) + guard, kThreadStackSize);
    if (err == 0) err = ::pthread_create(&thread->handle_, &attributes, run, argument);
    ::pthread_attr_destroy(&attributes);
  }
  if (err != 0) {
    ::munmap(stack, bytes);
    return err;
  }
  thread->started_ = true;
  thread->stack_ = stack;
  thread->stackBytes_ = bytes;
  startedCount.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::size_t threadsStarted() { return startedCount.load(std::memory_order_relaxed); }

}  // namespace netsift
