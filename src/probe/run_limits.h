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
//   - half of MemAvailable in /proc/meminfo (read once, when a run begins)
//     divided by what one waiting child costs the system (kPingChildMemory,
//     kArpingChildMemory, kHostChildMemory; see run_limits.cc),
//     so that a long list of unanswering entries cannot push the machine
//     into its out-of-memory killer; when it cannot be read, no such limit;
//   - the number of runs wanted,
// and never below 1.
//
// The loops: one per CPU this process may use (usableCpus(), base/cpus.h:
// its affinity mask and cgroup CPU quota), at least kMinLoops and at most
// kMaxLoops, never more than the cap (each loop keeps at least one child),
// and under a finite RLIMIT_NPROC at most one per kProcsPerLoop processes it
// allows, since threads count against that limit as children do.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace netsift {

inline constexpr std::size_t kMaxRunning = 4096;
inline constexpr std::size_t kFdsPerChild = 1;  // pidfd or pipe read end
inline constexpr std::size_t kReservedFds = 64;
inline constexpr std::size_t kMinLoops = 2;
inline constexpr std::size_t kMaxLoops = 8;
inline constexpr std::size_t kProcsPerLoop = 64;
// What one waiting child costs the system, in bytes (measured; see
// run_limits.cc).
inline constexpr std::uint64_t kPingChildMemory = std::uint64_t{256} * 1024;
inline constexpr std::uint64_t kArpingChildMemory = std::uint64_t{2816} * 1024;
inline constexpr std::uint64_t kHostChildMemory = std::uint64_t{2560} * 1024;
inline constexpr const char* kMeminfoPath = "/proc/meminfo";

// A limit of kUnlimited means none is known or set.
inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

struct ProcessLimits {
  std::uint64_t fdSoft = kUnlimited;  // RLIMIT_NOFILE, after any raise
  std::uint64_t fdHard = kUnlimited;
  std::uint64_t fdSoftFound = kUnlimited;   // RLIMIT_NOFILE before prepareLimits raised it
  std::uint64_t procSoft = kUnlimited;      // RLIMIT_NPROC
  std::uint64_t pidMax = kUnlimited;        // /proc/sys/kernel/pid_max
  std::uint64_t memAvailable = kUnlimited;  // bytes, MemAvailable in /proc/meminfo
};

// The cap for `wanted` runs of children that cost `childMemory` bytes each
// under `limits`. Pure.
std::size_t runCap(const ProcessLimits& limits, std::size_t wanted, std::uint64_t childMemory);

// The number of event loops for a cap of `cap` on `cores` usable CPUs. Pure.
std::size_t loopCount(const ProcessLimits& limits, std::size_t cap, std::size_t cores);

// The MemAvailable line of a file in the form of /proc/meminfo, in bytes;
// kUnlimited if the file cannot be read or holds no such line in kB.
std::uint64_t readMemAvailable(const char* meminfoPath);

// Reads this process's limits, the memory figure from `meminfoPath`; limits
// that cannot be read count as unknown.
ProcessLimits readLimits(const char* meminfoPath = kMeminfoPath);

// readLimits, after first raising the soft RLIMIT_NOFILE (up to the hard
// limit) far enough for min(wanted, kMaxRunning) children if it is lower;
// fdSoftFound tells what it was. The raised limit stays until
// restoreFdLimit.
ProcessLimits prepareLimits(std::size_t wanted, const char* meminfoPath = kMeminfoPath);

// True if prepareLimits raised the soft RLIMIT_NOFILE.
bool fdLimitRaised(const ProcessLimits& limits);

// Gives the child `pid` the soft RLIMIT_NOFILE found before the raise, which
// it would otherwise inherit raised. A child starts running before this can
// be called, so for its first moments it has the raised limit; a child whose
// credentials differ (a set-user-ID program) keeps it.
void giveBackFdLimit(pid_t pid, const ProcessLimits& limits);

// Puts this process's soft RLIMIT_NOFILE back as prepareLimits found it.
void restoreFdLimit(const ProcessLimits& limits);

}  // namespace netsift
