// pcre2find ipv4|mac < INPUT
//   prints every address in INPUT the way netsift must find them, one a line:
//   the test oracle (PCRE2 on the address patterns) run over the whole input.
// pcre2find --pattern ipv4|mac
//   prints the pattern itself, for checks that run it through another engine.
// Exit status 0, 1 if writing failed, 2 on bad usage or any other failure.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "extract/scan/address_patterns.h"
#include "support/pcre2_oracle.h"

namespace {

bool readAll(int fd, std::string& into) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

int usage() {
  std::fputs("usage: pcre2find [--pattern] ipv4|mac < INPUT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool printPattern = argc == 3 && std::strcmp(argv[1], "--pattern") == 0;
  if (argc != 2 && !printPattern) return usage();
  const std::string_view mode = argv[argc - 1];
  if (mode != "ipv4" && mode != "mac") return usage();
  const std::string_view pattern = mode == "mac" ? netsift::kMacPattern : netsift::kIpv4Pattern;
  if (printPattern) {
    std::fwrite(pattern.data(), 1, pattern.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  try {
    std::string input;
    if (!readAll(0, input)) {
      std::fprintf(stderr, "pcre2find: read standard input: %s\n", std::strerror(errno));
      return 2;
    }
    static char out[1 << 16];
    std::setvbuf(stdout, out, _IOFBF, sizeof out);
    const netsift::testing::Pcre2Oracle oracle(pattern);
    oracle.forEachMatch(input, [](std::string_view match) {
      std::fwrite(match.data(), 1, match.size(), stdout);
      std::fputc('\n', stdout);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pcre2find: %s\n", e.what());
    return 2;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
