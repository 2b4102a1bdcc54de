// How many CPUs this process may keep busy at once.
//
// usableCpus() is the number of CPUs in the calling thread's affinity mask
// (sched_getaffinity, with a mask sized for any number of CPUs), lowered to
// the CPU bandwidth of the tightest cgroup limit on the process's cgroup
// path: ceil(quota / period), so a quota of 150000 per 100000 gives 2. It is
// at least 1. Limits are read from
//
//   cgroup v2:  <proc>/self/cgroup line "0::/PATH", then
//               <sys>/fs/cgroup/PATH/cpu.max ("QUOTA PERIOD", or "max PERIOD"
//               for none) and the same file in every parent up to the root;
//   cgroup v1:  the line "N:CONTROLLERS:/PATH" whose controllers include
//               "cpu", then <sys>/fs/cgroup/CONTROLLERS/PATH/cpu.cfs_quota_us
//               (-1 for none) and cpu.cfs_period_us, in every parent alike.
//
// A machine with both (a hybrid layout) has both read, and the tighter
// counts. Files that are missing, unreadable or malformed set no limit: a
// container that sees its own cgroup as the root of the tree, or a path that
// is not under /sys/fs/cgroup, then counts the mask alone. Nothing is
// cached: every call reads the files again (a few small reads), so callers
// keep the figure as long as they need it.
//
//   std::size_t threads = computeThreads(tuning.threads, kMaxThreads);
//
// computeThreads() is the one thread count of the program's work that
// computes (the worker pool, base/parallel.h; reading in pieces,
// input/pieces/piece_tuning.h), each with its own cap. A thread count from
// here suits work that computes. Threads that mostly
// wait (for children, say) are sized by their own rule and may outnumber
// the CPUs.
#pragma once

#include <cstddef>
#include <string>

namespace netsift {

// Where the files above are read; tests point them at a fake tree.
struct CpuFiles {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

// The CPUs in the calling thread's affinity mask; if the mask cannot be
// read, the CPUs the system has, and at least 1.
std::size_t affinityCpus();

// The CPUs the tightest cgroup limit allows, rounded up; 0 where no limit
// is set.
std::size_t cgroupCpuLimit(const CpuFiles& files = {});

// affinityCpus(), lowered to cgroupCpuLimit() where that is set.
std::size_t usableCpus(const CpuFiles& files = {});

// The threads a job that computes should use: `asked` where that is not 0,
// else one for each usable CPU; at most `cap`, and at least 1. Reads the
// CPU count only where `asked` is 0.
std::size_t computeThreads(std::size_t asked, std::size_t cap);

}  // namespace netsift
