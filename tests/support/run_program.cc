#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "support/environment.h"

namespace netsift::testing {
namespace {

// Reads errno when it throws, so call it right after the failing call.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Where the child's standard streams go: `in`, `out` and `err` are the
// pipes to and from it.
void setUpStreams(const Invocation& inv, const int (&in)[2], const int (&out)[2],
                  const int (&err)[2], posix_spawn_file_actions_t& fa) {
  posix_spawn_file_actions_init(&fa);
  if (inv.stdinData) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addclose(&fa, 0);
  }
  if (inv.closeStdout) {
    posix_spawn_file_actions_addclose(&fa, 1);
  } else if (inv.stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, inv.stdoutFd, 1);
  } else if (!inv.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, inv.stdoutPath.c_str(), O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  }
  if (inv.closeStderr) {
    posix_spawn_file_actions_addclose(&fa, 2);
  } else {
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  }
  if (!inv.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, inv.cwd.c_str());
}

// Starts the child with every signal at its default and none blocked.
pid_t spawnChild(const Invocation& inv, const posix_spawn_file_actions_t& fa) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = environmentWith(inv.env);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = inv.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, inv.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    check(false, "posix_spawn");
  }
  return pid;
}

// Feeds `pending` to `inFd` and drains `outFd` and `errFd` into `result`
// together, so no side blocks; closes each once it is done.
void exchange(std::string_view pending, int inFd, int outFd, int errFd, Outcome& result) {
  if (pending.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  char buf[65536];
  while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        if (w < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        int& fd = fds[i].fd == outFd ? outFd : errFd;
        std::string& sink = fds[i].fd == outFd ? result.out : result.err;
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
          sink.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(fd);
          fd = -1;
        }
      }
    }
  }
}

}  // namespace

Outcome runProgram(const Invocation& inv) {
  int in[2], out[2], err[2];
  check(pipe2(in, O_CLOEXEC) == 0, "pipe");
  check(pipe2(out, O_CLOEXEC) == 0, "pipe");
  check(pipe2(err, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t fa;
  setUpStreams(inv, in, out, err, fa);
  pid_t pid = -1;
  try {
    pid = spawnChild(inv, fa);
  } catch (...) {
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  Outcome result;
  // A child that exits without reading its input must not kill us.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  exchange(inv.stdinData ? std::string_view(*inv.stdinData) : "", in[1], out[0], err[0], result);
  sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) check(errno == EINTR, "waitpid");
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace netsift::testing
