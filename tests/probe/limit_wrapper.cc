// Starts a program under changed process conditions, for tests of how netsift
// copes with them:
//   limit_wrapper [OPTION...] PROGRAM [ARG...]
//   --nofile=N          soft and hard RLIMIT_NOFILE set to N
//   --nofile-soft=N     soft RLIMIT_NOFILE set to N, the hard one left
//   --fill=N            N descriptors on /dev/null left open (no close-on-exec)
//   --as-nobody         when run as root, become uid/gid 65534 first
//   --nproc-extra=N     RLIMIT_NPROC set to N more than the processes the
//                       (possibly new) user already has
//   --ignore-sigchld    SIGCHLD set to SIG_IGN
//   --ignore-signal=N   signal N set to SIG_IGN
//   --as=N              soft and hard RLIMIT_AS set to N bytes
//   --core=N            soft RLIMIT_CORE set to N bytes (at most the hard one)
// PROGRAM is executed by path with argv[0] = PROGRAM. Failures exit 127.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "limit_wrapper: %s: %s\n", what, std::strerror(errno));
  std::exit(127);
}

// Processes whose real uid is `uid`.
long processesOf(uid_t uid) {
  long count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) fail("opendir /proc");
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) {
        if (std::strtoul(line.c_str() + 4, nullptr, 10) == uid) ++count;
        break;
      }
    }
  }
  closedir(proc);
  return count;
}

bool option(const char* arg, const char* name, long* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = std::atol(arg + n + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    long value = 0;
    if (option(argv[i], "--nofile", &value)) {
      const rlimit rl{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) fail("setrlimit NOFILE");
    } else if (option(argv[i], "--nofile-soft", &value)) {
      rlimit rl;
      if (getrlimit(RLIMIT_NOFILE, &rl) != 0) fail("getrlimit NOFILE");
      rl.rlim_cur = static_cast<rlim_t>(value);
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) fail("setrlimit NOFILE");
    } else if (option(argv[i], "--fill", &value)) {
      for (long k = 0; k < value; ++k) {
        if (open("/dev/null", O_RDONLY) < 0) fail("open /dev/null");
      }
    } else if (std::strcmp(argv[i], "--as-nobody") == 0) {
      if (getuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) fail("setuid");
      }
    } else if (option(argv[i], "--nproc-extra", &value)) {
      const rlim_t limit = static_cast<rlim_t>(processesOf(getuid()) + value);
      const rlimit rl{limit, limit};
      if (setrlimit(RLIMIT_NPROC, &rl) != 0) fail("setrlimit NPROC");
    } else if (std::strcmp(argv[i], "--ignore-sigchld") == 0) {
      signal(SIGCHLD, SIG_IGN);
    } else if (option(argv[i], "--ignore-signal", &value)) {
      signal(static_cast<int>(value), SIG_IGN);
    } else if (option(argv[i], "--as", &value)) {
      const rlimit rl{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(RLIMIT_AS, &rl) != 0) fail("setrlimit AS");
    } else if (option(argv[i], "--core", &value)) {
      rlimit rl;
      if (getrlimit(RLIMIT_CORE, &rl) != 0) fail("getrlimit CORE");
      rl.rlim_cur = std::min(static_cast<rlim_t>(value), rl.rlim_max);
      if (setrlimit(RLIMIT_CORE, &rl) != 0) fail("setrlimit CORE");
    } else {
      errno = EINVAL;
      fail(argv[i]);
    }
  }
  if (i == argc) {
    errno = EINVAL;
    fail("no program");
  }
  execv(argv[i], argv + i);
  fail(argv[i]);
}
