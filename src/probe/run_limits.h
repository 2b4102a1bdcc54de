// How many external programs netsift keeps running at once, and how many
// event loops (threads) share the work of starting and watching them.
//
// Every running child costs this process one descriptor (its pidfd, or the
// pipe when its output is captured) and the system a process. The cap is the
// smallest of
//   - kMaxRunning, the point past which more children stop paying off
//     (measured; see run_limits.cc);
//   - the descriptors left under the soft RLIMIT_NOFILE once it has been
//     raised towards the hard limit, kReservedFds kept back for the rest of
//     the process, divided by kFdsPerChild;
//   - the soft RLIMIT_NPROC (the processes of the whole user count against
//     it, so starts may still fail; the runner retries those);
//   - half of /proc/sys/kernel/pid_max, leaving the rest of the system room;
//   - the number of runs wanted,
// and never below 1.
//
// The loops: one per core this process may run on, at least kMinLoops and at
// most kMaxLoops, never more than the cap (each loop keeps at least one child),
// and under a finite RLIMIT_NPROC at most one per kProcsPerLoop processes it
// allows, since threads count against that limit as children do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netsift {

inline constexpr std::size_t kMaxRunning = 4096;
inline constexpr std::size_t kFdsPerChild = 1;  // pidfd or pipe read end
inline constexpr std::size_t kReservedFds = 64;
inline constexpr std::size_t kMinLoops = 2;
inline constexpr std::size_t kMaxLoops = 8;
inline constexpr std::size_t kProcsPerLoop = 64;

// A limit of kUnlimited means none is known or set.
inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

struct ProcessLimits {
  std::uint64_t fdSoft = kUnlimited;    // RLIMIT_NOFILE, after any raise
  std::uint64_t procSoft = kUnlimited;  // RLIMIT_NPROC
  std::uint64_t pidMax = kUnlimited;    // /proc/sys/kernel/pid_max
};

// The cap for `wanted` runs under `limits`. Pure.
std::size_t runCap(const ProcessLimits& limits, std::size_t wanted);

// The number of event loops for a cap of `cap` on `cores` cores. Pure.
std::size_t loopCount(const ProcessLimits& limits, std::size_t cap, std::size_t cores);

// The cores this process may run on (its CPU affinity mask), at least 1.
std::size_t availableCores();

// Reads this process's limits; limits that cannot be read count as unknown.
ProcessLimits readLimits();

// readLimits, after first raising the soft RLIMIT_NOFILE (up to the hard
// limit) far enough for min(wanted, kMaxRunning) children if it is lower; the
// raised limit stays for the rest of the process.
ProcessLimits prepareLimits(std::size_t wanted);

}  // namespace netsift
