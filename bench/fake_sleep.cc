// fake_sleep: a stand-in for ping that takes one second to answer.
//
// Installed as ping in a folder put on PATH by the benchmarks, to show how
// many probes netsift keeps waiting at once. It sends nothing anywhere: it
// sleeps one second and exits 0. Statically linked, like fake_instant.
#include <time.h>

#include <cerrno>

int main() {
  timespec left = {1, 0};
  while (nanosleep(&left, &left) != 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}
