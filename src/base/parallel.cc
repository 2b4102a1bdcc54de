#include "base/parallel.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/cpus.h"

namespace netsift {

std::size_t threadsFor(std::size_t items, const ThreadTuning& tuning) {
  const std::size_t most = items / std::max<std::size_t>(tuning.minItemsPerThread, 1);
  if (most < 2) return 1;
  return std::min(most, computeThreads(tuning.threads, kMaxThreads));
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
  stopping_.store(true, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  for (Thread& t : started_) t.join();
}

void Workers::takeParts() {
  constexpr std::uint64_t kPartMask = 0xffffffffu;
  std::uint64_t job = job_.load(std::memory_order_acquire);
  for (;;) {
    // A part is taken by moving the job's next part on by one; where the
    // job has changed meanwhile, the move fails and the new job is seen.
    if ((job & kPartMask) >= parts_.load(std::memory_order_acquire)) return;
    if (!job_.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      continue;
    }
    // The job cannot end, nor another start, before this part has ended:
    // work_ is this job's.
    const std::size_t p = job & kPartMask;
    try {
      (*work_.load(std::memory_order_acquire))(p);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureMutex_);
      if (failure_ == nullptr) failure_ = std::current_exception();
    }
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      done_.store(static_cast<std::uint32_t>(job >> 32), std::memory_order_release);
      done_.notify_all();
    }
    job = job_.load(std::memory_order_acquire);
  }
}

void Workers::serve() {
  std::uint32_t seen = 0;
  for (;;) {
    // Waits for the next job (wait() returns at once if wake_ has changed).
    wake_.wait(seen, std::memory_order_acquire);
    seen = wake_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    takeParts();
  }
}

void Workers::runHere(std::size_t parts, const std::function<void(std::size_t)>& work) {
  std::exception_ptr failure;
  for (std::size_t p = 0; p < parts; ++p) {
    try {
      work(p);
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

void Workers::run(std::size_t parts, const std::function<void(std::size_t)>& work) {
  if (parts > 1 && threads_ > 1 && !startTried_) startThreads();
  // The part numbers take 32 bits of job_; so many parts need no helper.
  if (parts < 2 || started_.empty() || parts > 0xffffffffu) {
    runHere(parts, work);
    return;
  }
  const std::uint32_t number = ++jobs_;
  // The job is closed first (no part to take, whatever parts_ says), so
  // that a thread that read the last job's word before cannot take a part
  // of it against this job's count.
  job_.store(std::uint64_t{number} << 32 | 0xffffffffu, std::memory_order_release);
  work_.store(&work, std::memory_order_release);
  parts_.store(parts, std::memory_order_release);
  left_.store(parts, std::memory_order_release);
  {
    const std::lock_guard<std::mutex> lock(failureMutex_);
    failure_ = nullptr;
  }
  job_.store(std::uint64_t{number} << 32, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  // Only as many threads are woken as the job has parts for beside this
  // one's first: each thread woken costs a switch into it, which on a
  // virtual machine is several microseconds. A thread left asleep takes
  // the parts of a later job it is woken for, and any thread still awake
  // from the last job sees this one without being woken.
  const std::size_t helpers = parts - 1;
  if (helpers >= started_.size()) {
    wake_.notify_all();
  } else {
    for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
  }
  takeParts();
  for (std::uint32_t done = done_.load(std::memory_order_acquire); done != number;
       done = done_.load(std::memory_order_acquire)) {
    done_.wait(done, std::memory_order_acquire);
  }
  std::exception_ptr failure;
  {
    const std::lock_guard<std::mutex> lock(failureMutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace netsift
