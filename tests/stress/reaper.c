/* reaper REPORT COMMAND [ARG...]
 *
 * Runs COMMAND as a child subreaper would see it: any process COMMAND leaves
 * behind is re-parented to the reaper instead of init. When COMMAND ends, the
 * reaper writes to REPORT
 *   status N        COMMAND's exit status, or 128 + the signal that ended it
 *   signal N        the signal that ended COMMAND, or 0 if it exited
 *   maxrss_kb N     COMMAND's peak resident set size
 *   left PID COMM STATE   for every process re-parented to the reaper that
 *                   is still there (a zombie, Z, that COMMAND never reaped,
 *                   or a child still running), except those named
 *                   "stress-gchild" (grandchildren the fakes leave on purpose)
 * then waits for everything left, so nothing outlives it, and exits with
 * COMMAND's status. With STRESS_BLOCK_SIGNALS=1 in the environment, COMMAND
 * starts with every signal blocked.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* Reads the name, state and parent of `pid` from /proc/PID/stat. */
static int readStat(const char* pid, char* comm, size_t commSize, char* state, long* ppid) {
  char path[300];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = fopen(path, "re");
  if (f == NULL) return 0;
  char line[1024];
  const int ok = fgets(line, sizeof line, f) != NULL;
  fclose(f);
  if (!ok) return 0;
  char* open = strchr(line, '(');
  char* close = strrchr(line, ')');
  if (open == NULL || close == NULL || close < open) return 0;
  const size_t n =
      (size_t)(close - open - 1) < commSize - 1 ? (size_t)(close - open - 1) : commSize - 1;
  memcpy(comm, open + 1, n);
  comm[n] = '\0';
  return sscanf(close + 1, " %c %ld", state, ppid) == 2;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: reaper REPORT COMMAND [ARG...]\n");
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    perror("reaper: PR_SET_CHILD_SUBREAPER");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("reaper: fork");
    return 2;
  }
  if (child == 0) {
    const char* block = getenv("STRESS_BLOCK_SIGNALS");
    if (block != NULL && strcmp(block, "1") == 0) {
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_BLOCK, &all, NULL);
    }
    execvp(argv[2], argv + 2);
    perror("reaper: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("reaper: wait4");
      return 2;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  FILE* report = fopen(argv[1], "we");
  if (report == NULL) {
    perror("reaper: report");
    return 2;
  }
  fprintf(report, "status %d\nsignal %d\nmaxrss_kb %ld\n", code,
          WIFSIGNALED(status) ? WTERMSIG(status) : 0, usage.ru_maxrss);
  const long self = (long)getpid();
  DIR* d = opendir("/proc");
  struct dirent* e;
  while (d != NULL && (e = readdir(d)) != NULL) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char comm[64], state;
    long ppid;
    if (!readStat(e->d_name, comm, sizeof comm, &state, &ppid) || ppid != self) continue;
    if (strcmp(comm, "stress-gchild") == 0) continue;
    fprintf(report, "left %s %s %c\n", e->d_name, comm, state);
  }
  if (d != NULL) closedir(d);
  fclose(report);

  while (wait(NULL) > 0 || errno == EINTR) {
  }
  return code;
}
