#include "cli/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/os/pipe_size.h"
#include "base/thread.h"
#include "input/input.h"
#include "support/temp_dir.h"

namespace netsift {
namespace {

// Puts `fd` in place of standard input or output for the life of the
// object, and the original back after.
class ScopedStream {
 public:
  ScopedStream(int stream, int fd) : stream_(stream), saved_(::fcntl(stream, F_DUPFD_CLOEXEC, 3)) {
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(::dup2(fd, stream), stream);
  }
  ~ScopedStream() {
    ::dup2(saved_, stream_);
    ::close(saved_);
  }
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;

 private:
  int stream_;
  int saved_;
};

int runWith(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(args.size()), argv.data());
}

// Distinct entries packed as densely as the scanner finds them, just under
// one piece (512 KiB): enough, in a pipe's large reads, for the -u set to
// share a batch out between threads if it would.
std::string denseInput(bool mac) {
  std::string text;
  char line[32];
  for (unsigned i = 0; text.size() < (std::size_t{500} << 10); ++i) {
    const int n =
        mac ? std::snprintf(line, sizeof line, "aabb.cc%02x.%04x\n", i >> 16 & 255, i & 0xffff)
            : std::snprintf(line, sizeof line, "1.%u.%u.%u\n", i >> 16 & 255, i >> 8 & 255,
                            i & 255);
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

// A run over less than one piece of input starts no thread to read, scan or
// gather it, in every mode that prints without probing: from a file named
// with -f, a listed file or standard input that is a file, none at all;
// from a pipe, only the reader that reads it ahead.
TEST(Run, SmallInputStartsNoThreadButAStreamsReader) {
  testing::TempDir dir;
  enum class Source { kNamed, kListed, kStdinFile, kPipe };
  for (const bool mac : {false, true}) {
    const std::string input = denseInput(mac);
    const std::string path = dir.write("in.txt", input);
    const std::vector<std::string> optionSets[] = {{}, {"-u"}, {"-s"}, {"-s", "-u"}};
    for (const std::vector<std::string>& options : optionSets) {
      for (const Source source :
           {Source::kNamed, Source::kListed, Source::kStdinFile, Source::kPipe}) {
        std::vector<std::string> args = {"netsift"};
        if (mac) args.emplace_back("-m");
        args.insert(args.end(), options.begin(), options.end());
        if (source == Source::kNamed) args.insert(args.end(), {"-f", path});
        if (source == Source::kListed) args.push_back(path);
        std::string what = "source " + std::to_string(static_cast<int>(source)) + ":";
        for (const std::string& a : args) what += " " + a;

        const int out =
            ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        int pipeEnds[2] = {-1, -1};
        std::thread writer;
        if (source == Source::kPipe) {
          ::close(in);
          ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
          in = pipeEnds[0];
          // The whole input waits in the pipe where it fits, so the reader
          // takes it in its largest reads.
          const bool fits =
              ::fcntl(pipeEnds[1], F_SETPIPE_SZ, kPipeSize) >= static_cast<int>(input.size());
          auto write = [&input, fd = pipeEnds[1]] {
            for (std::size_t at = 0; at < input.size();) {
              const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
              if (n <= 0) break;
              at += static_cast<std::size_t>(n);
            }
            ::close(fd);
          };
          if (fits) {
            write();
          } else {
            writer = std::thread(write);
          }
        }
        const std::size_t before = threadsStarted();
        int status = -1;
        {
          const ScopedStream toFile(STDOUT_FILENO, out);
          const ScopedStream fromInput(STDIN_FILENO, in);
          status = runWith(args);
        }
        const std::size_t started = threadsStarted() - before;
        if (writer.joinable()) writer.join();
        ::close(in);
        struct stat st {};
        ASSERT_EQ(::fstat(out, &st), 0);
        ::close(out);
        EXPECT_EQ(status, 0) << what;
        EXPECT_GT(st.st_size, 0) << what;
        EXPECT_LE(started, source == Source::kPipe ? 1u : 0u) << what;
      }
    }
  }
}

}  // namespace
}  // namespace netsift
