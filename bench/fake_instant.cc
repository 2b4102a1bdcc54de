// fake_instant: a stand-in for ping, arping and host that answers at once.
//
// Installed under the names ping, arping and host in a folder put on PATH by
// the benchmarks. It sends nothing anywhere. Exits 0 at once; called as
// "host" it first prints one reverse-lookup answer, as the real one would:
//   x.in-addr.arpa domain name pointer h.example.
// Statically linked, so starting it costs as little as a process can.
#include <unistd.h>

#include <cerrno>
#include <cstring>

int main(int, char** argv) {
  const char* name = std::strrchr(argv[0], '/');
  name = name == nullptr ? argv[0] : name + 1;
  if (std::strcmp(name, "host") == 0) {
    static const char kAnswer[] = "x.in-addr.arpa domain name pointer h.example.\n";
    const char* p = kAnswer;
    std::size_t left = sizeof kAnswer - 1;
    while (left > 0) {
      ssize_t n = write(1, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  return 0;
}
