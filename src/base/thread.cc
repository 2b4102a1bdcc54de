#include "base/thread.h"

#include <atomic>
#include <utility>

namespace netsift {
namespace {

std::atomic<std::size_t> startedCount{0};

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

void Thread::join() {
  if (!started_) return;
  // Fails only for a handle that is not a joinable thread, which this never
  // holds.
  (void)::pthread_join(handle_, nullptr);
  started_ = false;
}

int startThread(void* (*run)(void*), void* argument, Thread* thread) {
  thread->join();
  pthread_attr_t attributes;
  int err = ::pthread_attr_init(&attributes);
  if (err != 0) return err;
  // Refused only below the system's least stack: the default size then.
  (void)::pthread_attr_setstacksize(&attributes, kThreadStackSize);
  err = ::pthread_create(&thread->handle_, &attributes, run, argument);
  ::pthread_attr_destroy(&attributes);
  if (err == 0) {
    thread->started_ = true;
    startedCount.fetch_add(1, std::memory_order_relaxed);
  }
  return err;
}

std::size_t threadsStarted() { return startedCount.load(std::memory_order_relaxed); }

}  // namespace netsift
