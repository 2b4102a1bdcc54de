#include "base/thread_memory.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>

#include "base/thread.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace netsift {
namespace {

constexpr std::size_t kPage = 4096;

// A frame of `kMainStackReserve` bytes, touched a page at a time from its
// top down, as the stack grows; `bytes` of it from the top.
[[gnu::noinline]] void touchStack(std::size_t bytes) {
  char room[kMainStackReserve];
  for (std::size_t at = kMainStackReserve; at > kMainStackReserve - bytes; at -= kPage)
    room[at - 1] = 0;
  // The compiler is told that the frame is read, so the writes stay.
  asm volatile("" : : "r"(room) : "memory");
}

}  // namespace

void reserveMainStack() {
  // What the frames above this one take, and a margin for what is called
  // from here, stay under the limit.
  constexpr std::size_t kMargin = std::size_t{64} << 10;
  std::size_t bytes = kMainStackReserve;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const auto room = static_cast<std::size_t>(limit.rlim_cur);
    bytes = room > 2 * kMargin ? std::min(bytes, (room - 2 * kMargin) / kPage * kPage) : 0;
  }
  if (bytes > 0) touchStack(bytes);
}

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
