#include "extract/parallel.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

namespace netsift {
namespace {

// More threads than this gain nothing on the memory-bound passes of a sort.
constexpr std::size_t kMaxThreads = 16;
// The stack of each worker thread: ample for a sort's recursion.
constexpr std::size_t kStackSize = std::size_t{1} << 20;

}  // namespace

std::size_t threadsFor(std::size_t items, std::size_t minItemsPerThread) {
  const std::size_t cores =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  return std::clamp<std::size_t>(items / std::max<std::size_t>(minItemsPerThread, 1), 1, cores);
}

Workers::Workers(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {
  try {
    started_.reserve(threads_ - 1);
  } catch (const std::bad_alloc&) {
    return;  // no thread: the calling one takes every part
  }
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  ::pthread_attr_setstacksize(&attributes, kStackSize);  // else the default size
  auto serveThis = [](void* workers) -> void* {
    try {
      static_cast<Workers*>(workers)->serve();
    } catch (...) {
      // Only locking can throw here; the parts left are taken by the others.
    }
    return nullptr;
  };
  for (std::size_t i = 1; i < threads_; ++i) {
    pthread_t thread;
    // A thread that cannot be started leaves its parts to the others.
    if (::pthread_create(&thread, &attributes, serveThis, this) != 0) break;
    started_.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (const pthread_t t : started_) ::pthread_join(t, nullptr);
}

void Workers::takeParts(std::unique_lock<std::mutex>& lock) {
  while (work_ != nullptr && next_ < parts_) {
    const std::size_t p = next_++;
    ++running_;
    const std::function<void(std::size_t)>& work = *work_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      work(p);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure != nullptr && failure_ == nullptr) failure_ = failure;
    if (--running_ == 0 && next_ == parts_) done_.notify_all();
  }
}

void Workers::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
    if (stopping_) return;
    seen = job_;
    takeParts(lock);
  }
}

void Workers::run(std::size_t parts, const std::function<void(std::size_t)>& work) {
  std::unique_lock<std::mutex> lock(mutex_);
  work_ = &work;
  parts_ = parts;
  next_ = 0;
  running_ = 0;
  failure_ = nullptr;
  ++job_;
  wake_.notify_all();
  takeParts(lock);
  done_.wait(lock, [&] { return running_ == 0 && next_ == parts_; });
  work_ = nullptr;
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace netsift
