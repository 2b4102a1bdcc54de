// gen_corpus: writes a benchmark corpus of synthetic log lines (see corpus.h).
//
//   gen_corpus --seed N --size BYTES [--profile mixed|sparse] [--pool N] OUT
//   gen_corpus --seed N --lines COUNT --profile clients|dense|short|burst|macs
//              --pool N [--skewed] OUT
//
// BYTES may end in K, M or G (powers of 1024). The file holds whole lines and
// is at least BYTES long (less than one line more), or exactly COUNT lines.
// The pool is that of sparse's loopback clients (at most 62,500), of the
// clients, dense, short and macs profiles (at most 2^32; for clients, short
// and macs, a pool of COUNT or more gives every line a different address),
// or burst's few addresses before every line is new. --skewed (clients, short
// and macs) draws from a pool under one prefix: one /16 for IPv4 while the
// pool fits in it, one vendor prefix for MAC (see corpus.h). The same arguments always
// give the same bytes. OUT is written through a temporary name and renamed
// when complete, so an interrupted run never leaves a short corpus behind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "corpus.h"

namespace {

bool parseSize(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return false;
  std::uint64_t scale = 1;
  switch (s.back()) {
    case 'K':
      scale = 1ULL << 10;
      break;
    case 'M':
      scale = 1ULL << 20;
      break;
    case 'G':
      scale = 1ULL << 30;
      break;
    default:
      break;
  }
  if (scale != 1) s.remove_suffix(1);
  if (s.empty() || s.size() > 15) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = v * scale;
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whole lines until at least `size` bytes are written, or `lines` lines when
// that is not 0.
bool writeCorpus(int fd, netsift::bench::CorpusGenerator& gen, std::uint64_t size,
                 std::uint64_t lines) {
  constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::string buf;
  buf.reserve(kFlushAt + 4096);
  std::uint64_t written = 0;
  for (std::uint64_t line = 0; lines != 0 ? line < lines : written + buf.size() < size; ++line) {
    gen.appendLine(buf);
    if (buf.size() >= kFlushAt) {
      if (!writeAll(fd, buf)) return false;
      written += buf.size();
      buf.clear();
    }
  }
  return writeAll(fd, buf);
}

int usage() {
  std::fputs(
      "usage: gen_corpus --seed N --size BYTES[K|M|G] [--profile mixed|sparse] "
      "[--pool N] OUT\n"
      "       gen_corpus --seed N --lines COUNT --profile clients|dense|short|burst|macs "
      "--pool N [--skewed] OUT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1, size = 0, lines = 0, pool = 2000;
  netsift::bench::Profile profile = netsift::bench::Profile::kMixed;
  const char* outName = nullptr;
  bool skewed = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--skewed") {
      skewed = true;
    } else if (arg == "--seed" && hasValue) {
      if (!parseSize(argv[++i], &seed)) return usage();
    } else if (arg == "--size" && hasValue) {
      if (!parseSize(argv[++i], &size)) return usage();
    } else if (arg == "--lines" && hasValue) {
      if (!parseSize(argv[++i], &lines) || lines == 0) return usage();
    } else if (arg == "--pool" && hasValue) {
      if (!parseSize(argv[++i], &pool) || pool == 0 || pool > (1ULL << 32)) return usage();
    } else if (arg == "--profile" && hasValue) {
      std::string_view p = argv[++i];
      if (p == "mixed") {
        profile = netsift::bench::Profile::kMixed;
      } else if (p == "sparse") {
        profile = netsift::bench::Profile::kSparse;
      } else if (p == "clients") {
        profile = netsift::bench::Profile::kClients;
      } else if (p == "dense") {
        profile = netsift::bench::Profile::kDense;
      } else if (p == "short") {
        profile = netsift::bench::Profile::kShort;
      } else if (p == "burst") {
        profile = netsift::bench::Profile::kBurst;
      } else if (p == "macs") {
        profile = netsift::bench::Profile::kMacs;
      } else {
        return usage();
      }
    } else if (!arg.empty() && arg[0] != '-' && outName == nullptr) {
      outName = argv[i];
    } else {
      return usage();
    }
  }
  using netsift::bench::Profile;
  const bool pooled = profile != Profile::kMixed && profile != Profile::kSparse;
  if (outName == nullptr || (size == 0) == (lines == 0) || pooled != (lines != 0)) return usage();
  if (profile == Profile::kSparse && pool > 62500) return usage();
  if (skewed && profile != Profile::kClients && profile != Profile::kShort &&
      profile != Profile::kMacs) {
    return usage();
  }
  // A pool of 2^32 is every address; the generator counts it in 32 bits.
  const auto pool32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(pool, 0xffffffffULL));

  std::string tmpName = std::string(outName) + ".partial";
  int fd = open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "gen_corpus: open %s: %s\n", tmpName.c_str(), std::strerror(errno));
    return 1;
  }
  netsift::bench::CorpusGenerator gen(seed, profile, pool32, lines, skewed);
  bool ok = writeCorpus(fd, gen, size, lines);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::fprintf(stderr, "gen_corpus: write %s: %s\n", tmpName.c_str(), std::strerror(err));
    unlink(tmpName.c_str());
    return 1;
  }
  if (rename(tmpName.c_str(), outName) != 0) {
    std::fprintf(stderr, "gen_corpus: rename to %s: %s\n", outName, std::strerror(errno));
    unlink(tmpName.c_str());
    return 1;
  }
  return 0;
}
