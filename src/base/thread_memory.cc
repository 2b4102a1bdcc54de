#include "base/thread_memory.h"

#include <pthread.h>

#include <cstddef>

#include "base/thread.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace netsift {

void limitThreadReservations() {
#if defined(__GLIBC__)
  // Both are hints: where one is refused, threads reserve what they did.
  (void)mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  std::size_t stack = 0;
  if (pthread_attr_getstacksize(&attr, &stack) == 0 && stack > kThreadStackSize &&
      pthread_attr_setstacksize(&attr, kThreadStackSize) == 0) {
    (void)pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
#endif
}

}  // namespace netsift
