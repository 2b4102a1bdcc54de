// The child the runner benchmark starts: exits at once with status 0, or
// after sleeping argv[1] milliseconds if given.
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc > 1) {
    const long ms = std::atol(argv[1]);
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  return 0;
}
