// The worker pool: runs the parts of a job on several threads at once, for
// the jobs over long lists of entries (the sets of src/extract share out a
// long batch's shards and sort their keys on it).
//
// Each run(parts, work) of a Workers object calls work(p) once for each p
// in [0, parts), the threads (the calling one too) taking parts in turn
// until none is left, and returns when all have ended; jobs come from one
// thread at a time. A job of a few parts per thread thus evens out threads
// that are slowed down by the rest of the machine. Parts are taken without
// a lock (one atomic word holds the job and its next part), and the
// threads wait for jobs, and the caller for their end, on atomics rather
// than on a mutex and condition variables: a set that hands the workers a
// job for every piece of its input (first_seen.h) runs thousands of short
// jobs, whose threads would otherwise queue on one lock each time they
// wake. The threads are started
// once, by the first job of more than one part: a Workers object whose jobs
// all have one part (or none), as on short input, starts none, and one
// that runs many jobs starts them for the first alone. A job is cut by the
// threads asked for, but no more threads run it than the process has CPUs to run them
// (usableCpus(), base/cpus.h): on fewer, the same parts are taken by fewer
// threads, so the results never depend on the machine. Threads that cannot
// be started leave the parts to those that could, down to the calling
// thread alone, so every part runs even where no thread can be made. An
// exception thrown by a part (std::bad_alloc, say) is caught where it is
// thrown; once every part has ended, run() throws the first one again on
// the calling thread. The threads end when the Workers object does; none
// outlives it. Their work is shallow, so they run on small stacks
// (startThread(), base/thread.h): many of them cost little address space.
//
//   Workers workers(threadsFor(n, ThreadTuning{}));
//   std::vector<std::size_t> sums(4 * workers.threads());
//   workers.run(sums.size(), [&](std::size_t p) { sums[p] = sumOfSlice(p); });
//
// forEachPart(items, parts, work) is run() over the even parts of a range
// of items, handing each part its first item and the one past its last:
//
//   workers.forEachPart(n, workers.parts(), [&](std::size_t p, std::size_t from,
//                                               std::size_t to) { sums[p] = sum(from, to); });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "base/thread.h"

namespace netsift {

// The first item of part p when `items` items are split evenly into `parts`.
inline std::size_t partStart(std::size_t items, std::size_t parts, std::size_t p) {
  // items / parts * p plus p's share of the remainder, without overflow.
  return items / parts * p + items % parts * p / parts;
}

// Fewer items than this for a thread of a list operation cost more than
// they save.
inline constexpr std::size_t kMinItemsPerThread = std::size_t{1} << 15;
// Jobs over a list are cut into this many parts a thread, so that threads
// slowed down by the rest of the machine hold up no one for long.
inline constexpr std::size_t kPartsPerThread = 4;
// More threads than this gain nothing on the memory-bound passes of a sort.
inline constexpr std::size_t kMaxThreads = 16;

// How a list operation spreads over threads. The defaults mean "as the
// machine allows"; tests and fuzzers choose a count and a small minimum to
// drive the paths of several threads on short lists.
struct ThreadTuning {
  // The threads a job is cut for, at most kMaxThreads; 0: one per usable CPU.
  std::size_t threads = 0;
  // Fewer items than this for a thread cost more than they save.
  std::size_t minItemsPerThread = kMinItemsPerThread;
};

// How many threads a job over `items` items should have: tuning.threads
// (or the default), at most kMaxThreads, but none for fewer than
// tuning.minItemsPerThread items, and at least 1. Reads the CPU count only
// when the list is long enough for a second thread.
std::size_t threadsFor(std::size_t items, const ThreadTuning& tuning);
// The same with the default thread count.
inline std::size_t threadsFor(std::size_t items, std::size_t minItemsPerThread) {
  return threadsFor(items, ThreadTuning{0, minItemsPerThread});
}

class Workers {
 public:
  // Up to threads - 1 threads beside the calling one, and no more than the
  // usable CPUs allow (counted when the first job of several parts comes).
  // Starts no thread.
  explicit Workers(std::size_t threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The threads asked for, the calling one included (some may not run,
  // for want of CPUs or of a thread: their parts are taken by the others).
  std::size_t threads() const { return threads_; }
  // How many parts a job over a list is cut into: kPartsPerThread a thread.
  std::size_t parts() const { return kPartsPerThread * threads_; }
  // Calls work(p) for every p in [0, parts), on all the threads.
  void run(std::size_t parts, const std::function<void(std::size_t)>& work);
  // Calls work(p, from, to) for every p in [0, parts), on all the threads,
  // where [from, to) is part p of `items` items split evenly into `parts`
  // (partStart()).
  template <typename Work>
  void forEachPart(std::size_t items, std::size_t parts, const Work& work) {
    run(parts, [&](std::size_t p) {
      work(p, partStart(items, parts, p), partStart(items, parts, p + 1));
    });
  }

 private:
  // Takes parts of the current job until none is left.
  void takeParts();
  void serve();
  // Starts the threads beside the calling one, as many as can be; once.
  void startThreads();
  // Runs every part on the calling thread.
  void runHere(std::size_t parts, const std::function<void(std::size_t)>& work);

  const std::size_t threads_;
  bool startTried_ = false;  // startThreads() has run
  std::vector<Thread> started_;
  // Parts are taken without a lock: job_ holds the current job's number in
  // its high 32 bits and the next part to take in its low 32, so a thread
  // that comes late to a job takes no part of the next one by mistake.
  std::atomic<std::uint64_t> job_{0};
  std::atomic<const std::function<void(std::size_t)>*> work_{nullptr};
  std::atomic<std::size_t> parts_{0};   // of the current job
  std::atomic<std::size_t> left_{0};    // parts of the current job not ended
  std::atomic<std::uint32_t> done_{0};  // the last job whose parts all ended
  std::atomic<std::uint32_t> wake_{0};  // changes for each job, and to stop
  std::atomic<bool> stopping_{false};
  std::uint32_t jobs_ = 0;  // jobs given, on the calling thread
  std::mutex failureMutex_;
  std::exception_ptr failure_;  // the current job's first, under failureMutex_
};

}  // namespace netsift
