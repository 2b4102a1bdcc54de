#include "base/parallel.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/cpus.h"

namespace netsift {

std::size_t threadsFor(std::size_t items, const ThreadTuning& tuning) {
  const std::size_t most = items / std::max<std::size_t>(tuning.minItemsPerThread, 1);
  if (most < 2) return 1;
  const std::size_t threads = tuning.threads != 0 ? std::min(tuning.threads, kMaxThreads)
                                                  : defaultComputeThreads(kMaxThreads);
  return std::min(most, threads);
}

Workers::Workers(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {}

void Workers::startThreads() {
  startTried_ = true;
  const std::size_t running = std::min(threads_, usableCpus());
  if (running < 2) return;
  try {
    started_.resize(running - 1);
  } catch (const std::bad_alloc&) {
    return;  // no thread: the calling one takes every part
  }
  auto serveThis = [](void* workers) -> void* {
    try {
      static_cast<Workers*>(workers)->serve();
    } catch (...) {
      // Only locking can throw here; the parts left are taken by the others.
    }
    return nullptr;
  };
  for (std::size_t i = 0; i < started_.size(); ++i) {
    // A thread that cannot be started leaves its parts to the others.
    if (startThread(serveThis, this, &started_[i]) != 0) {
      started_.resize(i);
      break;
    }
  }
}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (Thread& t : started_) t.join();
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
  if (parts > 1 && threads_ > 1 && !startTried_) startThreads();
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
