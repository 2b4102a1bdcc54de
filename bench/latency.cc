// latency: how long an entry written into a pipe takes to come out of a
// filter's standard output.
//
//   latency [--lines N] [--interval-ms MS] [--timeout-s S] -- PROGRAM [ARG...]
//
// Starts PROGRAM (looked up on PATH) with a pipe as its standard input and
// a pipe as its standard output, writes N lines (default 1,000) MS
// milliseconds apart (default 10), each holding an address no earlier line
// held ("GET /item/7 from 10.1.0.7"), and closes the input when the next
// line would be due. Every line
// PROGRAM prints must be the next of those addresses, in order (what plain
// netsift and netsift -u print for such input); the time from a line's
// write to its entry's arrival is its latency.
//
// Prints one line, tab-separated:
//   lines  arrived  before-end  median-ms  worst-ms
// where before-end counts the entries that arrived before the input was
// closed, and median and worst are over every entry that arrived; both are
// "-" when nothing arrived before the end of input (a program that prints
// only at the end has no latency to speak of).
//
// Never hangs: S seconds (default 10) after the input is closed, or when
// the lines cannot be written for that long, PROGRAM is killed and the
// entries that arrived are reported. Exit status 0 when every entry
// arrived as expected, 1 when output was wrong, missing or a call failed
// (with a message on standard error), 2 for a malformed command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  int lines = 1000;
  int intervalMs = 10;
  int timeoutS = 10;
  std::vector<char*> argv;  // PROGRAM and its arguments, null-terminated
};

// What one run saw: per line, when it was written and when its entry came.
struct Timeline {
  std::vector<std::int64_t> written;  // ns, monotonic
  std::vector<std::int64_t> arrived;  // ns; -1 until its entry comes
  std::int64_t inputClosed = -1;
  int arrivedCount = 0;
};

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int fail(const char* what) {
  std::fprintf(stderr, "latency: %s: %s\n", what, std::strerror(errno));
  return 1;
}

bool parseInt(const char* s, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v <= 0 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parseArgs(int argc, char** argv, Options* opts) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--") {
      ++i;
      break;
    }
    if (!hasValue) return false;
    int* target = arg == "--lines"         ? &opts->lines
                  : arg == "--interval-ms" ? &opts->intervalMs
                  : arg == "--timeout-s"   ? &opts->timeoutS
                                           : nullptr;
    if (target == nullptr || !parseInt(argv[++i], target)) return false;
  }
  if (i >= argc) return false;
  for (; i < argc; ++i) opts->argv.push_back(argv[i]);
  opts->argv.push_back(nullptr);
  return true;
}

// The address of line `i`: distinct for every i below 2^24.
std::string addressOf(int i) {
  const auto u = static_cast<unsigned>(i);
  return "10." + std::to_string(1 + (u >> 16)) + "." + std::to_string((u >> 8) & 0xff) + "." +
         std::to_string(u & 0xff);
}

// Starts the program with `in` as its standard input and `out` as its
// standard output (both ends close-on-exec in this process).
bool spawnFilter(const Options& opts, int in, int out, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  int rc = posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0) rc = posix_spawnp(pid, opts.argv[0], &actions, nullptr, opts.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  errno = rc;
  return rc == 0;
}

// Reads what is there; each complete line must be the next expected entry.
// Returns false on a wrong line or a failed read; sets *eof at the end.
bool readEntries(int fd, std::string* pending, Timeline* t, bool* eof) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) {
      *eof = true;
      return true;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      return fail("reading the program's output") == 0;
    }
    const std::int64_t at = nowNs();
    pending->append(buf, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t nl; (nl = pending->find('\n', from)) != std::string::npos; from = nl + 1) {
      const std::string_view line(pending->data() + from, nl - from);
      const int k = t->arrivedCount;
      if (k >= static_cast<int>(t->written.size()) || line != addressOf(k) || t->written[k] < 0) {
        std::fprintf(stderr, "latency: unexpected output line %d: \"%.*s\"\n", k + 1,
                     static_cast<int>(line.size()), line.data());
        return false;
      }
      t->arrived[static_cast<std::size_t>(k)] = at;
      ++t->arrivedCount;
    }
    pending->erase(0, from);
  }
}

// Writes the lines on their schedule while reading entries, closes the
// input, and reads until the output ends or the time limit passes.
// Returns 0, or 1 after a message.
int drive(const Options& opts, int toFilter, int fromFilter, Timeline* t) {
  const std::int64_t interval = std::int64_t{opts.intervalMs} * 1000000;
  const std::int64_t limit = std::int64_t{opts.timeoutS} * 1000000000;
  const std::int64_t start = nowNs();
  std::string unwritten, unread;
  int next = 0;
  std::int64_t stuckSince = -1;
  bool eof = false;
  while (!eof) {
    const std::int64_t now = nowNs();
    if (toFilter >= 0 && unwritten.empty() && next < opts.lines && now >= start + next * interval) {
      unwritten = "GET /item/" + std::to_string(next) + " from " + addressOf(next) + "\n";
    }
    if (toFilter >= 0 && !unwritten.empty()) {
      const ssize_t n = write(toFilter, unwritten.data(), unwritten.size());
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return fail("writing to the program");  // EPIPE too: it ended early
      }
      if (n > 0) unwritten.erase(0, static_cast<std::size_t>(n));
      if (unwritten.empty()) {
        t->written[static_cast<std::size_t>(next++)] = nowNs();
        stuckSince = -1;
      } else if (stuckSince < 0) {
        stuckSince = now;
      } else if (now - stuckSince > limit) {
        std::fprintf(stderr, "latency: the program stopped reading its input\n");
        return 1;
      }
    }
    // The input ends one interval after the last line, as if another
    // were due, so the last entry too can come before the end.
    if (toFilter >= 0 && unwritten.empty() && next == opts.lines &&
        nowNs() >= start + next * interval) {
      if (close(toFilter) != 0) return fail("closing the program's input");
      toFilter = -1;
      t->inputClosed = nowNs();
    }
    if (t->inputClosed >= 0 && nowNs() - t->inputClosed > limit) {
      std::fprintf(stderr, "latency: no end of output %d s after the input ended\n", opts.timeoutS);
      return 1;
    }
    // Sleep until the next line is due, output comes, or a blocked write
    // may go on.
    int waitMs = 100;
    if (toFilter >= 0 && unwritten.empty()) {
      const std::int64_t due = start + next * interval - nowNs();
      waitMs = due <= 0 ? 0 : static_cast<int>((due + 999999) / 1000000);
    } else if (toFilter >= 0) {
      waitMs = 1;
    }
    pollfd fds[2] = {{fromFilter, POLLIN, 0}, {toFilter, POLLOUT, 0}};
    const nfds_t count = toFilter >= 0 && !unwritten.empty() ? 2 : 1;
    if (poll(fds, count, waitMs) < 0 && errno != EINTR) return fail("poll");
    if (fds[0].revents != 0 && !readEntries(fromFilter, &unread, t, &eof)) return 1;
  }
  if (toFilter >= 0) {
    std::fprintf(stderr, "latency: the output ended after %d of %d lines were written\n", next,
                 opts.lines);
    close(toFilter);
    return 1;
  }
  if (!unread.empty() || t->arrivedCount != opts.lines) {
    std::fprintf(stderr, "latency: %d of %d entries came out\n", t->arrivedCount, opts.lines);
    return 1;
  }
  return 0;
}

void report(const Options& opts, const Timeline& t) {
  std::vector<double> ms;
  int beforeEnd = 0;
  for (int k = 0; k < t.arrivedCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    ms.push_back(static_cast<double>(t.arrived[i] - t.written[i]) / 1e6);
    if (t.inputClosed < 0 || t.arrived[i] < t.inputClosed) ++beforeEnd;
  }
  std::sort(ms.begin(), ms.end());
  if (beforeEnd == 0) {
    std::printf("%d\t%d\t0\t-\t-\n", opts.lines, t.arrivedCount);
  } else {
    std::printf("%d\t%d\t%d\t%.3f\t%.3f\n", opts.lines, t.arrivedCount, beforeEnd,
                ms[ms.size() / 2], ms.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!parseArgs(argc, argv, &opts)) {
    std::fputs(
        "usage: latency [--lines N] [--interval-ms MS] [--timeout-s S] -- PROGRAM [ARG...]\n",
        stderr);
    return 2;
  }
  // A program that ends early must show as a failed write, not kill us.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return fail("ignoring SIGPIPE");
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
  pid_t pid = -1;
  if (!spawnFilter(opts, in[0], out[1], &pid)) return fail(opts.argv[0]);
  close(in[0]);
  close(out[1]);
  if (fcntl(in[1], F_SETFL, O_NONBLOCK) != 0 || fcntl(out[0], F_SETFL, O_NONBLOCK) != 0) {
    return fail("fcntl");
  }

  Timeline t;
  t.written.assign(static_cast<std::size_t>(opts.lines), -1);
  t.arrived.assign(static_cast<std::size_t>(opts.lines), -1);
  int status = drive(opts, in[1], out[0], &t);
  close(out[0]);
  kill(pid, SIGKILL);  // no effect once it has ended by itself
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return fail("waitpid");
  }
  report(opts, t);
  return status;
}
