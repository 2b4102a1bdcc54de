#include "probe/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "probe/path_lookup.h"

namespace netsift {
namespace {

bool isShortage(int err) { return err == EAGAIN || err == EMFILE || err == ENFILE; }

StartStatus failure(int err) {
  if (err == ENOMEM) return StartStatus::kNoMemory;
  return isShortage(err) ? StartStatus::kShortage : StartStatus::kFailed;
}

// Owns a posix_spawn_file_actions_t and a posix_spawnattr_t for one start.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (haveActions_) posix_spawn_file_actions_destroy(&actions_);
    if (haveAttr_) posix_spawnattr_destroy(&attr_);
  }

  // Returns 0 or an errno value.
  int init(int pipeWriteFd) {
    int rc = posix_spawn_file_actions_init(&actions_);
    if (rc != 0) return rc;
    haveActions_ = true;
    // Output first, then input: if this process runs with 0, 1 or 2 closed,
    // the pipe may sit on one of them, and opening /dev/null on 0 before the
    // pipe is copied onto 1 and 2 could close it. adddup2(fd, fd) clears
    // close-on-exec, so a pipe already on 1 or 2 is kept too.
    if (pipeWriteFd >= 0) {
      rc = posix_spawn_file_actions_adddup2(&actions_, pipeWriteFd, 1);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, pipeWriteFd, 2);
    } else {
      rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    }
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    // Descriptors this process inherited without close-on-exec must not
    // reach the child either.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc != 0) return rc;

    rc = posix_spawnattr_init(&attr_);
    if (rc != 0) return rc;
    haveAttr_ = true;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool haveActions_ = false;
  bool haveAttr_ = false;
};

}  // namespace

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
// Pidfds are always close-on-exec.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool reapChild(pid_t pid, bool* exitedZero) {
  // waitpid with 0 or less would take the status of any child.
  if (pid <= 0) {
    *exitedZero = false;
    return true;
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  // got < 0: someone else took the status; success cannot be shown.
  *exitedZero = got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return true;
}

void closeFd(int fd) {
  if (fd >= 0) close(fd);
}

StartStatus startChild(const RunRequest& request, Child* child) {
  const std::optional<std::string> path = findOnPath(request.program, getenv("PATH"));
  if (!path) return StartStatus::kFailed;

  int pipeFds[2] = {-1, -1};
  if (request.capture && pipe2(pipeFds, O_CLOEXEC) != 0) return failure(errno);

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    SpawnSetup setup;
    rc = setup.init(pipeFds[1]);
    // glibc's posix_spawn runs the child with CLONE_VM | CLONE_VFORK and
    // hands back the errno of a failed file action or execve, having reaped
    // that child itself; 0 means the program is running.
    if (rc == 0) {
      rc = posix_spawn(&pid, path->c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    }
  }
  closeFd(pipeFds[1]);
  if (rc != 0) {
    closeFd(pipeFds[0]);
    return failure(rc);
  }

  child->pid = pid;
  child->pidfd = -1;
  child->pipeFd = pipeFds[0];
  return StartStatus::kStarted;
}

}  // namespace netsift
