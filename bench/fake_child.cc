// fake_child: the stand-in for ping, arping and host in every benchmark.
//
// Installed under those names in a folder put on PATH, or started by path. It
// sends nothing anywhere. With FAKE_CHILD_SLEEP_MS set in its environment it
// first sleeps that many milliseconds, as a probe waiting for its answer
// would; called as "host" it then prints one reverse-lookup answer, as the
// real one would:
//   x.in-addr.arpa domain name pointer h.example.
// It exits 0. Statically linked, so starting it costs as little as a process
// can, and it reads nothing but its name and that one variable.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int main(int, char** argv) {
  if (const char* ms = std::getenv("FAKE_CHILD_SLEEP_MS")) {
    const long n = std::atol(ms);
    timespec left = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
      if (errno != EINTR) return 1;
    }
  }
  const char* name = std::strrchr(argv[0], '/');
  name = name == nullptr ? argv[0] : name + 1;
  if (std::strcmp(name, "host") == 0) {
    static const char kAnswer[] = "x.in-addr.arpa domain name pointer h.example.\n";
    const char* p = kAnswer;
    std::size_t left = sizeof kAnswer - 1;
    while (left > 0) {
      const ssize_t n = write(1, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  return 0;
}
