// pread_floor: the least a program can spend reading a file: the file cut
// into one contiguous part per thread, each read with pread() into a buffer
// of the thread's own, nothing done with the bytes. bench/run times it on the
// warm corpus as the floor that netsift's reading is compared with.
//
//   pread_floor [--threads N] [--block BYTES] FILE
//
// N defaults to the number of online processors, BYTES to 64 KiB (netsift's
// block size). Prints the bytes read to standard output, so a short read
// shows; exits 1 on any failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

bool parseCount(const char* text, std::uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0) return false;
  *out = v;
  return true;
}

// Reads [from, to) of `fd`; returns the bytes read, or -1 with errno.
std::int64_t readPart(int fd, std::uint64_t from, std::uint64_t to, std::size_t block) {
  void* memory = std::aligned_alloc(4096, (block + 4095) / 4096 * 4096);
  if (memory == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  char* buffer = static_cast<char*>(memory);
  std::uint64_t at = from;
  while (at < to) {
    const std::size_t want = to - at < block ? static_cast<std::size_t>(to - at) : block;
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<std::uint64_t>(n);
  }
  const int err = errno;
  std::free(memory);
  errno = err;
  return at == to ? static_cast<std::int64_t>(at - from) : -1;
}

int usage() {
  std::fputs("usage: pread_floor [--threads N] [--block BYTES] FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t threads = std::thread::hardware_concurrency();
  std::uint64_t block = std::uint64_t{64} << 10;
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      if (!parseCount(argv[++i], &threads) || threads > 1024) return usage();
    } else if (arg == "--block" && i + 1 < argc) {
      if (!parseCount(argv[++i], &block) || block > (std::uint64_t{1} << 30)) return usage();
    } else if (name == nullptr && !arg.empty() && arg[0] != '-') {
      name = argv[i];
    } else {
      return usage();
    }
  }
  if (name == nullptr) return usage();
  if (threads == 0) threads = 1;

  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "pread_floor: %s: %s\n", name, std::strerror(errno));
    return 1;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t part = (size + threads - 1) / threads;

  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> total{0};
  auto work = [&](std::uint64_t k) {
    const std::uint64_t from = k * part < size ? k * part : size;
    const std::uint64_t to = from + part < size ? from + part : size;
    const std::int64_t n = readPart(fd, from, to, static_cast<std::size_t>(block));
    if (n < 0) {
      failed = true;
    } else {
      total += static_cast<std::uint64_t>(n);
    }
  };
  std::vector<std::thread> pool;
  try {
    for (std::uint64_t k = 1; k < threads; ++k) pool.emplace_back(work, k);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pread_floor: cannot start a thread: %s\n", e.what());
    for (std::thread& t : pool) t.join();
    return 1;
  }
  work(0);
  for (std::thread& t : pool) t.join();
  if (failed || total != size) {
    std::fprintf(stderr, "pread_floor: %s: read %llu of %llu bytes\n", name,
                 static_cast<unsigned long long>(total.load()),
                 static_cast<unsigned long long>(size));
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(size));
  return 0;
}
