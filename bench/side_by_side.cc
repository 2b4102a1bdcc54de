// side_by_side: times two shell commands in turn, so that a slow spell of a
// busy machine falls on both alike (bench/run --against).
//
//   side_by_side [--runs N] [--timeout-s S] -- COMMAND_A COMMAND_B
//
// Runs each command N times (default 5) through /bin/sh -c, in the order
// A B, B A, A B, ..., so that neither always runs first. Standard input is
// /dev/null; standard output is read and thrown away, counted in lines and
// bytes; standard error passes through. Each run is a process group of its
// own, killed whole when it outlasts S seconds (default 600). Resource limits
// (ulimit -v) are inherited: set them before starting this program.
//
// Prints one line per command, A first, its fields separated by tabs:
//   STATUS MEDIAN MEAN STDDEV MIN MAX PEAK_RSS_KB LINES BYTES
// Times are wall-clock seconds from the start of the shell to its end, over
// the runs that succeeded; STDDEV is the sample standard deviation (0 for one
// run); PEAK_RSS_KB is the largest resident set over those runs, of the shell
// and of every process it waited for (what wait4 reports); LINES and BYTES are
// those of the last run. STATUS is "ok", "exit:N" or "signal:N" (of the shell,
// which passes on its last command's), "timeout" or "skipped" for an empty
// COMMAND. A command is not run again after a run that failed; the figures
// are then those of the runs before it (0 when there were none).
//
// Exit status: 0 when the figures were printed, whatever the commands' own
// statuses; 1 when a run could not be started or read; 2 on bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Run {
  std::string status = "ok";
  double seconds = 0;
  long rssKb = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
};

struct Series {
  std::string command;
  std::string status = "ok";
  std::vector<double> seconds;
  long rssKb = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus) == 0 ? "ok" : "exit:" + std::to_string(WEXITSTATUS(wstatus));
  }
  if (WIFSIGNALED(wstatus)) return "signal:" + std::to_string(WTERMSIG(wstatus));
  return "exit:?";
}

// Reads `fd` to its end, counting lines and bytes; kills the process group
// `pid` once `deadline` has passed. False when reading fails.
bool drain(int fd, pid_t pid, double deadline, Run* run, std::string* err) {
  static std::vector<char> buf(std::size_t{1} << 20);
  bool killed = false;
  for (;;) {
    const double left = deadline - now();
    if (left <= 0 && !killed) {
      kill(-pid, SIGKILL);
      killed = true;
      run->status = "timeout";
    }
    pollfd p{fd, POLLIN, 0};
    const int wait = killed ? -1 : static_cast<int>(std::min(left * 1000 + 1, 60000.0));
    const int ready = poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *err = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    if (ready == 0) continue;
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = std::string("read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    run->bytes += static_cast<std::uint64_t>(n);
    run->lines += static_cast<std::uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
  }
}

// One run of `command`; false (with `err`) when it could not be started or
// read, whatever its own status.
bool runOnce(const std::string& command, double timeoutS, Run* run, std::string* err) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *err = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (rc == 0) rc = posix_spawnattr_init(&attr);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc != 0) {
    *err = std::string("posix_spawn setup: ") + std::strerror(rc);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  std::string sh = "sh", dashC = "-c", text = command;
  char* argv[] = {sh.data(), dashC.data(), text.data(), nullptr};
  pid_t pid = 0;
  const double start = now();
  rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    *err = std::string("posix_spawn /bin/sh: ") + std::strerror(rc);
    close(fds[0]);
    return false;
  }
  const bool drained = drain(fds[0], pid, start + timeoutS, run, err);
  close(fds[0]);
  if (!drained) kill(-pid, SIGKILL);
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) {
      *err = std::string("wait4: ") + std::strerror(errno);
      return false;
    }
  }
  run->seconds = now() - start;
  run->rssKb = usage.ru_maxrss;
  // Whatever the shell left running in its group goes with it.
  kill(-pid, SIGKILL);
  if (run->status == "ok") run->status = statusOf(wstatus);
  return drained;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void print(const Series& s) {
  const std::vector<double>& v = s.seconds;
  double mean = 0, var = 0;
  for (double x : v) mean += x;
  if (!v.empty()) mean /= static_cast<double>(v.size());
  for (double x : v) var += (x - mean) * (x - mean);
  const double sd = v.size() > 1 ? std::sqrt(var / static_cast<double>(v.size() - 1)) : 0;
  const double lo = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  const double hi = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  std::printf("%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%ld\t%llu\t%llu\n", s.status.c_str(), median(v),
              mean, sd, lo, hi, s.rssKb, static_cast<unsigned long long>(s.lines),
              static_cast<unsigned long long>(s.bytes));
}

int usage() {
  std::fputs("usage: side_by_side [--runs N] [--timeout-s S] -- COMMAND_A COMMAND_B\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 5;
  double timeoutS = 600;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    char* end = nullptr;
    if (arg == "--runs") {
      runs = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || runs < 1 || runs > 1000) return usage();
    } else if (arg == "--timeout-s") {
      timeoutS = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(timeoutS > 0)) return usage();
    } else {
      return usage();
    }
  }
  if (argc - i != 2) return usage();
  Series series[2];
  series[0].command = argv[i];
  series[1].command = argv[i + 1];
  for (Series& s : series) {
    if (s.command.empty()) s.status = "skipped";
  }
  for (long r = 0; r < runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      Series& s = series[r % 2 == 0 ? k : 1 - k];
      if (s.status != "ok") continue;
      Run run;
      std::string err;
      if (!runOnce(s.command, timeoutS, &run, &err)) {
        std::fprintf(stderr, "side_by_side: %s: %s\n", s.command.c_str(), err.c_str());
        return 1;
      }
      s.status = run.status;
      s.lines = run.lines;
      s.bytes = run.bytes;
      if (run.status != "ok") continue;
      s.seconds.push_back(run.seconds);
      s.rssKb = std::max(s.rssKb, run.rssKb);
    }
  }
  print(series[0]);
  print(series[1]);
  return 0;
}
