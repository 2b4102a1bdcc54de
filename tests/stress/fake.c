/* A stand-in for ping, host and arping in the stress runs; it sends nothing
 * anywhere. argv[0] says which program it plays. What it does for an entry
 * (its last argument) is fixed by a hash of the entry, so that, compiled with
 * -DORACLE, the same file prints what netsift must make of a list of entries.
 *
 * Every run first checks how it was started and appends a line to
 * $STRESS_LOG for each thing that is wrong: argv[0] not the bare name, the
 * arguments not those of the program it plays, a descriptor open besides 0,
 * 1 and 2, standard input not the null device, standard output and error not
 * the null device (discarding runs) or not one and the same pipe (capturing
 * runs), a signal blocked or ignored. Then it misbehaves as its hash bucket says: exits non-zero,
 * dies by a signal, writes megabytes, closes its output early, sleeps, or leaves a grandchild
 * holding its output open that writes after the fake has exited.
 *
 * STRESS_PLAIN=1 makes every run answer plainly (used for PATH tests).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

/* FNV-1a of the entry and a salt, reduced to 0..999. */
static unsigned bucket(const char* entry, const char* salt) {
  uint64_t h = 1469598103934665603ull;
  for (const char* p = salt; *p; ++p) h = (h ^ (unsigned char)*p) * 1099511628211ull;
  for (const char* p = entry; *p; ++p) h = (h ^ (unsigned char)*p) * 1099511628211ull;
  return (unsigned)((h >> 17) % 1000);
}

static int plain(void) {
  const char* p = getenv("STRESS_PLAIN");
  return p != NULL && strcmp(p, "1") == 0;
}

/* The behaviours, by program and bucket. */
enum Act {
  kOk,         /* exit 0 */
  kFail,       /* exit 1 */
  kFail2,      /* exit 2 */
  kKill,       /* SIGKILL itself */
  kSegv,       /* SIGSEGV itself */
  kFlood,      /* a megabyte of filler first, then as kOk */
  kCloseEarly, /* close 0, 1, 2 first, then as kOk */
  kSleep,      /* sleep up to 40 ms first, then as kOk */
  kGrandchild, /* a grandchild writes the answer after the fake has exited */
  kStderr,     /* answer on standard error */
  kSilent,     /* exit 0 without a word */
  kTwoSpaces,  /* "pointer" and two spaces: no name */
  kUpper,      /* "POINTER" */
  kNoNewline,  /* the answer without a final line break */
};

static enum Act pingAct(const char* entry) {
  if (plain()) return kOk;
  const unsigned b = bucket(entry, "ping");
  if (b < 600) return kOk;
  if (b < 700) return kFail;
  if (b < 750) return kFail2;
  if (b < 800) return kKill;
  if (b < 820) return kSegv;
  if (b < 850) return kFlood;
  if (b < 900) return kCloseEarly;
  if (b < 950) return kSleep;
  return kGrandchild;
}

static enum Act hostAct(const char* entry) {
  if (plain()) return kOk;
  const unsigned b = bucket(entry, "host");
  if (b < 450) return kOk;
  if (b < 550) return kFail;
  if (b < 600) return kStderr;
  if (b < 650) return kKill;
  if (b < 655) return kFlood;
  if (b < 700) return kCloseEarly;
  if (b < 750) return kSleep;
  if (b < 800) return kGrandchild;
  if (b < 830) return kTwoSpaces;
  if (b < 860) return kUpper;
  if (b < 900) return kSilent;
  return kOk;
}

/* arping has three uses: the -p probe, and the quiet and the capturing run of
 * -r. The probe and the quiet run share one decision, the capturing run has
 * its own. */
static enum Act arpingProbeAct(const char* entry) {
  if (plain()) return kOk;
  const unsigned b = bucket(entry, "arping");
  if (b < 650) return kOk;
  if (b < 750) return kFail;
  if (b < 800) return kKill;
  if (b < 850) return kCloseEarly;
  if (b < 900) return kSleep;
  if (b < 950) return kFlood;
  return kGrandchild;
}

static enum Act arpingReplyAct(const char* entry) {
  if (plain()) return kOk;
  const unsigned b = bucket(entry, "reply");
  if (b < 500) return kOk;
  if (b < 600) return kNoNewline;
  if (b < 700) return kFail;
  if (b < 750) return kKill;
  if (b < 760) return kFlood;
  if (b < 850) return kStderr;
  if (b < 900) return kGrandchild;
  if (b < 950) return kSilent;
  return kSleep;
}

/* What a lookup prints on success. */
#ifndef ORACLE
static int hostAnswer(char* buf, size_t size, const char* entry, enum Act act) {
  const char* word = act == kUpper ? "POINTER" : "pointer";
  const char* gap = act == kTwoSpaces ? "  " : " ";
  return snprintf(buf, size, "%s.in-addr.arpa domain name %s%sh-%s.stress.test.\n", entry, word,
                  gap, entry);
}
#endif

static int arpingReply(char* buf, size_t size, const char* entry, enum Act act) {
  return snprintf(buf, size,
                  "ARPING %s\nUnicast reply from %s [%s]  0.042ms\nReceived 1 response(s)%s", entry,
                  entry, entry, act == kNoNewline ? "" : "\n");
}

/* One megabyte of filler in which neither "pointer" nor an address occurs. */
static void filler(void (*emit)(const char*, size_t, void*), void* ctx) {
  char line[64];
  memset(line, 'z', sizeof line);
  memcpy(line, "filler: ", 8);
  line[sizeof line - 1] = '\n';
  for (int i = 0; i < 16384; ++i) emit(line, sizeof line, ctx);
}

#ifdef ORACLE

static void emitStdout(const char* p, size_t n, void* ctx) {
  (void)ctx;
  fwrite(p, 1, n, stdout);
}

/* Reads entries, one a line, and prints what netsift must print:
 *   oracle ping      the entries whose ping succeeds (unsorted)
 *   oracle arping    the entries whose arping probe succeeds (unsorted)
 *   oracle host      the -r result of each entry, one a line
 *   oracle mac-r     the -m -r result of each entry, back to back */
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  char entry[256];
  char buf[512];
  while (fgets(entry, sizeof entry, stdin) != NULL) {
    entry[strcspn(entry, "\n")] = '\0';
    if (strcmp(mode, "ping") == 0) {
      const enum Act a = pingAct(entry);
      if (a != kFail && a != kFail2 && a != kKill && a != kSegv) printf("%s\n", entry);
    } else if (strcmp(mode, "arping") == 0) {
      const enum Act a = arpingProbeAct(entry);
      if (a != kFail && a != kKill) printf("%s\n", entry);
    } else if (strcmp(mode, "host") == 0) {
      const enum Act a = hostAct(entry);
      if (a == kFail || a == kKill || a == kCloseEarly || a == kTwoSpaces || a == kSilent) {
        printf("%s\n", entry);
      } else {
        printf("%s  h-%s.stress.test.\n", entry, entry);
      }
    } else if (strcmp(mode, "mac-r") == 0) {
      const enum Act q = arpingProbeAct(entry);
      const enum Act r = arpingReplyAct(entry);
      if (q == kFail || q == kKill || r == kFail || r == kKill) {
        printf("%s\n", entry);
      } else if (r == kSilent) {
        /* an empty answer is still the answer */
      } else {
        if (r == kFlood) filler(emitStdout, NULL);
        const int n = arpingReply(buf, sizeof buf, entry, r);
        fwrite(buf, 1, (size_t)n, stdout);
      }
    } else {
      return 2;
    }
  }
  return 0;
}

#else

static void complain(const char* what, const char* detail) {
  const char* path = getenv("STRESS_LOG");
  if (path == NULL) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  char line[1024];
  const int n = snprintf(line, sizeof line, "pid %d: %s: %s\n", (int)getpid(), what, detail);
  if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  close(fd);
}

static void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

static void emitFd(const char* p, size_t n, void* ctx) { writeAll(*(int*)ctx, p, n); }

static void sleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Descriptors besides 0, 1 and 2 (ignoring the one reading the folder). */
static void checkDescriptors(void) {
  DIR* d = opendir("/proc/self/fd");
  if (d == NULL) return;
  char extra[512] = "";
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(d)) continue;
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    const size_t used = strlen(extra);
    snprintf(extra + used, sizeof extra - used, " %d->%s", fd, target);
  }
  closedir(d);
  if (extra[0] != '\0') complain("descriptors besides 0, 1, 2", extra);
}

/* A child should start with an empty signal mask and default actions, even
 * when netsift itself was started with signals ignored or blocked. */
static void checkSignals(void) {
  sigset_t mask;
  if (sigprocmask(SIG_SETMASK, NULL, &mask) == 0) {
    for (int s = 1; s < 32; ++s) {
      if (sigismember(&mask, s)) {
        complain("signal blocked", strsignal(s));
        break;
      }
    }
  }
  for (int s = 1; s < 32; ++s) {
    struct sigaction a;
    if (s == SIGKILL || s == SIGSTOP || sigaction(s, NULL, &a) != 0) continue;
    if (a.sa_handler == SIG_IGN) complain("signal ignored", strsignal(s));
  }
}

static int isNull(int fd) {
  struct stat s;
  return fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == makedev(1, 3);
}

static void checkStreams(int capture) {
  if (!isNull(0)) complain("standard input", "not /dev/null");
  if (!capture) {
    if (!isNull(1) || !isNull(2)) complain("discarding run", "stdout or stderr not /dev/null");
    return;
  }
  struct stat o, e;
  if (fstat(1, &o) != 0 || fstat(2, &e) != 0 || !S_ISFIFO(o.st_mode) || o.st_ino != e.st_ino ||
      o.st_dev != e.st_dev) {
    complain("capturing run", "stdout and stderr not one pipe");
  }
}

static void checkArgs(int argc, char** argv, const char* const* want, int wantCount) {
  int ok = argc == wantCount + 2;
  for (int i = 0; ok && i < wantCount; ++i) ok = strcmp(argv[i + 1], want[i]) == 0;
  if (!ok) {
    char seen[512] = "";
    for (int i = 0; i < argc; ++i) {
      const size_t used = strlen(seen);
      snprintf(seen + used, sizeof seen - used, " [%s]", argv[i]);
    }
    complain("unexpected arguments", seen);
  }
}

/* Does `act` with `answer` as what a successful run prints. */
static int perform(enum Act act, const char* answer, size_t answerLength) {
  int out = 1;
  switch (act) {
    case kFail:
      writeAll(1, answer, answerLength);
      return 1;
    case kFail2:
      return 2;
    case kKill:
      writeAll(1, answer, answerLength);
      raise(SIGKILL);
      return 0;
    case kSegv:
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
      return 0;
    case kFlood:
      filler(emitFd, &out);
      break;
    case kCloseEarly:
      close(0);
      close(1);
      close(2);
      return 0;
    case kSleep:
      sleepMs((long)(getpid() % 40));
      break;
    case kStderr:
      out = 2;
      break;
    case kSilent:
      return 0;
    case kGrandchild: {
      const pid_t parent = getpid();
      const pid_t child = fork();
      if (child == 0) {
        /* Waits until the fake has exited, then answers through the
         * inherited output and exits. */
        prctl(PR_SET_NAME, "stress-gchild");
        while (getppid() == parent) sleepMs(2);
        sleepMs(20);
        writeAll(1, answer, answerLength);
        _exit(0);
      }
      if (child < 0) writeAll(1, answer, answerLength); /* no process to spare: answer now */
      return 0;
    }
    default:
      break;
  }
  writeAll(out, answer, answerLength);
  return 0;
}

int main(int argc, char** argv) {
  checkDescriptors();
  checkSignals();
  const char* name = argv[0];
  if (strchr(name, '/') != NULL) complain("argv[0] is not the bare name", name);
  const char* base = strrchr(name, '/') ? strrchr(name, '/') + 1 : name;
  const char* entry = argc > 1 ? argv[argc - 1] : "";
  char answer[512];
  int n = 0;

  if (strcmp(base, "ping") == 0) {
    static const char* const want[] = {"-c", "1", "-w", "1"};
    checkArgs(argc, argv, want, 4);
    checkStreams(0);
    n = snprintf(answer, sizeof answer, "64 bytes from %s: icmp_seq=1\n", entry);
    return perform(pingAct(entry), answer, (size_t)n);
  }
  if (strcmp(base, "host") == 0) {
    checkArgs(argc, argv, NULL, 0);
    checkStreams(1);
    const enum Act act = hostAct(entry);
    n = hostAnswer(answer, sizeof answer, entry, act);
    return perform(act, answer, (size_t)n);
  }
  if (strcmp(base, "arping") == 0) {
    if (argc > 1 && strcmp(argv[1], "-q") == 0) { /* the quiet run of -r */
      static const char* const want[] = {"-q", "-c", "1", "-w", "5000000"};
      checkArgs(argc, argv, want, 5);
      checkStreams(0);
      n = arpingReply(answer, sizeof answer, entry, kOk);
      return perform(arpingProbeAct(entry), answer, (size_t)n);
    }
    if (argc == 6) { /* the -p probe */
      static const char* const want[] = {"-c", "1", "-w", "5000000"};
      checkArgs(argc, argv, want, 4);
      checkStreams(0);
      n = arpingReply(answer, sizeof answer, entry, kOk);
      return perform(arpingProbeAct(entry), answer, (size_t)n);
    }
    static const char* const want[] = {"-c", "1"}; /* the capturing run of -r */
    checkArgs(argc, argv, want, 2);
    checkStreams(1);
    const enum Act act = arpingReplyAct(entry);
    n = arpingReply(answer, sizeof answer, entry, act);
    return perform(act, answer, (size_t)n);
  }
  complain("unknown program", name);
  return 3;
}

#endif
