// netsift with an allocator that fails on demand, for tests of running out of
// memory while probes run. The same run sequence as the netsift binary; only
// operator new differs, and only once the first child has been started, so
// the count covers the probe loops and whatever follows them:
//
//   FAIL_ALLOC_AT=N      the Nth allocation after the first child started
//                        fails (std::bad_alloc, or nullptr for the nothrow
//                        forms); 0 or unset: none fails
//   FAIL_ALLOC_ONWARD=1  every allocation from the Nth on fails, not only it
//   FAIL_ALLOC_COUNT=PATH  on a normal end, the number of allocations made
//                        after the first child started is written to PATH
//
// The first start is seen through posix_spawn, which the build wraps
// (-Wl,--wrap=posix_spawn) for this binary alone.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/run.h"

extern "C" int __real_posix_spawn(pid_t* pid, const char* path,
                                  const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attr, char* const argv[],
                                  char* const envp[]);

namespace {

std::atomic<bool> armed{false};
std::atomic<unsigned long> allocations{0};
unsigned long failAt = 0;
bool onward = false;

// True if this allocation is to fail.
bool failsNow() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  const unsigned long n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  return failAt != 0 && (n == failAt || (onward && n > failAt));
}

void* allocate(std::size_t size, std::size_t align) {
  if (failsNow()) return nullptr;
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void* allocateOrThrow(std::size_t size, std::size_t align) {
  void* p = allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

unsigned long numberFrom(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::strtoul(text, nullptr, 10);
}

}  // namespace

extern "C" int __wrap_posix_spawn(pid_t* pid, const char* path,
                                  const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attr, char* const argv[],
                                  char* const envp[]) {
  const int rc = __real_posix_spawn(pid, path, actions, attr, argv, envp);
  if (rc == 0) armed.store(true, std::memory_order_relaxed);
  return rc;
}

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

int main(int argc, char** argv) {
  failAt = numberFrom("FAIL_ALLOC_AT");
  onward = numberFrom("FAIL_ALLOC_ONWARD") != 0;
  const int status = netsift::run(argc, argv);
  if (const char* path = std::getenv("FAIL_ALLOC_COUNT")) {
    const std::string count = std::to_string(allocations.load()) + "\n";
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, count.data(), count.size()) != static_cast<ssize_t>(count.size())) {
      return 125;
    }
    close(fd);
  }
  return status;
}
