#include "extract/parallel.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace netsift {
namespace {

// More threads than this gain nothing on the memory-bound passes of a sort.
constexpr std::size_t kMaxThreads = 16;

}  // namespace

std::size_t threadsFor(std::size_t items, std::size_t minItemsPerThread) {
  const std::size_t cores =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  return std::clamp<std::size_t>(items / std::max<std::size_t>(minItemsPerThread, 1), 1, cores);
}

Workers::Workers(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {
  try {
    started_.reserve(threads_ - 1);
    for (std::size_t i = 1; i < threads_; ++i) started_.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {
    // Fewer threads: those started take the parts of the others.
  } catch (const std::bad_alloc&) {
  }
}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : started_) t.join();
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
