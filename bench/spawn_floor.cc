// spawn_floor: the least work that running N probe programs can take.
//
//   spawn_floor -n N -c C PROGRAM [ARG...]
//
// Starts PROGRAM (an absolute path: no PATH search) N times with posix_spawn,
// at most C at once, with standard input, output and error on /dev/null, and
// reaps each child with waitpid. One thread, no pipes, no bookkeeping beyond
// a count: whatever netsift spends per probe above this is its own overhead.
//
// Prints the count, the time and the rate to standard error. Exits 1 if any
// child could not be started or did not exit with status 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace {

bool parseCount(const char* s, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v <= 0) return false;
  *out = v;
  return true;
}

int usage() {
  std::fputs("usage: spawn_floor -n N -c C /ABSOLUTE/PROGRAM [ARG...]\n", stderr);
  return 2;
}

// Waits for any child; returns false if it failed. Retries on EINTR.
bool reapOne(long* failed) {
  int status = 0;
  while (waitpid(-1, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "spawn_floor: waitpid: %s\n", std::strerror(errno));
      std::exit(1);
    }
  }
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) ++*failed;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  long total = 0, concurrency = 0;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    if (opt == "-n") {
      if (!parseCount(argv[i + 1], &total)) return usage();
    } else if (opt == "-c") {
      if (!parseCount(argv[i + 1], &concurrency)) return usage();
    } else {
      break;
    }
  }
  if (total == 0 || concurrency == 0 || i >= argc || argv[i][0] != '/') return usage();
  const char* program = argv[i];
  char** childArgv = argv + i;

  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    std::fprintf(stderr, "spawn_floor: open /dev/null: %s\n", std::strerror(errno));
    return 1;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, devNull, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, devNull, 1) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, devNull, 2) != 0) {
    std::fputs("spawn_floor: cannot set up file actions\n", stderr);
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  long started = 0, running = 0, failed = 0;
  while (started < total || running > 0) {
    while (started < total && running < concurrency) {
      pid_t pid;
      int err = posix_spawn(&pid, program, &actions, nullptr, childArgv, environ);
      ++started;
      if (err != 0) {
        ++failed;
        if (running == 0) {
          std::fprintf(stderr, "spawn_floor: spawn %s: %s\n", program, std::strerror(err));
          return 1;
        }
        break;  // out of processes for now: reap one and try again
      }
      ++running;
    }
    if (running > 0) {
      reapOne(&failed);
      --running;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "spawn_floor: %ld runs, %ld at once: %.3f s, %.0f per second, %ld failed\n",
               total, concurrency, seconds, static_cast<double>(total) / seconds, failed);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? 0 : 1;
}
