#include "input/input.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "input/input_test_util.h"

namespace netsift {
namespace {

using testing::ErrorPipe;
using testing::RecordingConsumer;
using testing::TempDir;

std::string junk(std::size_t size) { return testing::junk(size, 12345); }

// Runs the test body with the working directory set to `dir`, so listed
// names can be given bare, as a user would type them.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedChdir() {
    EXPECT_EQ(::fchdir(saved_), 0);
    ::close(saved_);
  }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  int saved_ = -1;
};

// Puts another descriptor (or none) in place of standard input and puts the
// original back at the end.
class ScopedStdin {
 public:
  ScopedStdin() : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) {}
  ~ScopedStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    } else {
      ::close(STDIN_FILENO);
    }
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

  void use(int fd) { EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO); }
  void closeIt() { ::close(STDIN_FILENO); }

 private:
  int saved_;
};

// The files every listed-file case can name, in a fresh directory.
void writeFixture(const TempDir& dir) {
  dir.write("a", "A");
  dir.write("b", "B");
  dir.write("tail", "1.2.3.");
  dir.write("head", "4");
  dir.write("ends-in-break", "x\n");
  dir.write("empty", "");
  dir.write("-", "dash");
  ASSERT_EQ(::mkdir(dir.file("dir").c_str(), 0755), 0);
}

// ---- the -f file

TEST(CollectInput, NamedFileIsPassedOnUnchanged) {
  TempDir dir;
  const std::string content("10.0.0.1\r\n\0tail without break\0", 30);
  std::string path = dir.write("input", content);
  RecordingConsumer consumer;
  ErrorPipe errors;

  // Listed names are never opened alongside -f, even ones that do not exist.
  EXPECT_TRUE(
      collectInput(path, {dir.file("missing"), dir.file("also-missing")}, consumer, errors.fd()));
  EXPECT_EQ(consumer.kept, content);
  EXPECT_EQ(errors.take(), "");
}

TEST(CollectInput, NamedFileFailureIsReportedAndFatal) {
  TempDir dir;
  writeFixture(dir);
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {dir.file("missing"), "Error reading file " + dir.file("missing") + ": open " +
                                dir.file("missing") + ": no such file or directory\n"},
      {dir.file("dir"), "Error reading file " + dir.file("dir") + ": read " + dir.file("dir") +
                            ": is a directory\n"},
      {"/tmp", "Error reading file /tmp: read /tmp: is a directory\n"},
      {dir.file("a/b"), "Error reading file " + dir.file("a/b") + ": open " + dir.file("a/b") +
                            ": not a directory\n"},
  };
  for (const Case& c : cases) {
    RecordingConsumer consumer;
    ErrorPipe errors;
    EXPECT_FALSE(collectInput(c.name, {dir.file("a")}, consumer, errors.fd())) << c.name;
    EXPECT_EQ(consumer.kept, "") << c.name;
    EXPECT_EQ(errors.take(), c.want);
  }
}

TEST(CollectInput, EmptyNamedFileIsEmptyInput) {
  TempDir dir;
  RecordingConsumer consumer;
  ErrorPipe errors;
  EXPECT_TRUE(collectInput(dir.write("empty", ""), {}, consumer, errors.fd()));
  EXPECT_EQ(consumer.kept, "");
  EXPECT_EQ(errors.take(), "");
}

// ---- listed files

TEST(CollectInput, ListedFilesEachFollowedByALineBreak) {
  struct Case {
    std::string_view what;
    std::vector<std::string> names;
    std::string kept;
    std::string errors;
  };
  const Case cases[] = {
      {"no address runs across two files", {"tail", "head"}, "1.2.3.\n4\n", ""},
      {"a break even after one already there", {"ends-in-break"}, "x\n\n", ""},
      {"an empty file still gives its break", {"empty"}, "\n", ""},
      {"the same name twice is read twice", {"a", "a"}, "A\nA\n", ""},
      {"a dash is an ordinary file name", {"-"}, "dash\n", ""},
      {"a missing file among good ones",
       {"a", "missing", "b"},
       "A\nB\n",
       "Error reading file missing: open missing: no such file or directory\n"},
      {"a directory among good ones",
       {"dir", "a"},
       "A\n",
       "Error reading file dir: read dir: is a directory\n"},
      {"none readable: empty input, messages in order",
       {"missing", "dir"},
       "",
       "Error reading file missing: open missing: no such file or directory\n"
       "Error reading file dir: read dir: is a directory\n"},
      {"an empty name is a file that cannot be opened",
       {"", "a"},
       "A\n",
       "Error reading file : open : no such file or directory\n"},
  };
  TempDir dir;
  writeFixture(dir);
  ScopedChdir inDir(dir.path());
  for (const Case& c : cases) {
    RecordingConsumer consumer;
    ErrorPipe errors;
    // An empty -f name counts as no -f at all.
    EXPECT_TRUE(collectInput("", c.names, consumer, errors.fd())) << c.what;
    EXPECT_EQ(consumer.kept, c.kept) << c.what;
    EXPECT_EQ(errors.take(), c.errors) << c.what;
  }
}

// Descriptors already in use when the run starts (held by whoever started
// it) leave few free: every listed file that can be opened at its turn is
// read, and a shortage at the first look is no fault of the file. Only an
// open that fails at the file's own turn is reported.
TEST(CollectInput, ListedFilesAreReadWhenFewDescriptorsAreFree) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= 100; ++i) {
    names.push_back("f" + std::to_string(i));
    dir.write(names.back(), "10.0.0." + std::to_string(i) + "\n");
  }
  ScopedChdir inDir(dir.path());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    std::size_t free;  // descriptors free below the soft limit
    std::size_t files;
  };
  for (const Case c : {Case{1, 4}, Case{2, 4}, Case{20, 100}, Case{0, 2}}) {
    const std::vector<std::string> listed(names.begin(),
                                          names.begin() + static_cast<std::ptrdiff_t>(c.files));
    RecordingConsumer consumer;
    ErrorPipe errors;
    // The lowest limit with c.free unused numbers below it.
    int limit = 0;
    for (std::size_t unused = 0;; ++limit) {
      if (::fcntl(limit, F_GETFD) >= 0) continue;
      if (unused == c.free) break;
      ++unused;
    }
    // UndefinedBehaviorSanitizer checks the first virtual call on a type
    // through a pipe; let it see this one while descriptors are free.
    BlockConsumer& asConsumer = consumer;
    (void)asConsumer.cutRule();
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool ok = collectInput("", listed, consumer, errors.fd());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(ok);
    std::string want, wantErrors;
    for (std::size_t i = 0; i < c.files; ++i) {
      if (c.free == 0) {
        wantErrors +=
            "Error reading file " + listed[i] + ": open " + listed[i] + ": too many open files\n";
      } else {
        want += "10.0.0." + std::to_string(i + 1) + "\n\n";
      }
    }
    EXPECT_EQ(consumer.kept, want) << c.free << " free";
    EXPECT_EQ(errors.take(), wantErrors) << c.free << " free";
  }
}

// ---- block sizes

TEST(CollectInput, AnyBlockSizeGivesTheSameBytes) {
  TempDir dir;
  const std::string content = junk(10000);
  const std::string path = dir.write("junk", content);
  for (std::size_t blockSize :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4096}, kDefaultBlockSize}) {
    const std::size_t limit = std::max<std::size_t>(blockSize, 1);
    {
      RecordingConsumer consumer;
      EXPECT_TRUE(collectInput(path, {}, consumer, -1, ReadTuning{.blockSize = blockSize}));
      EXPECT_TRUE(consumer.kept == content) << "-f, block size " << blockSize;
      EXPECT_LE(consumer.largestBlock, limit);
    }
    {
      RecordingConsumer consumer;
      EXPECT_TRUE(collectInput("", {path, path}, consumer, -1, ReadTuning{.blockSize = blockSize}));
      std::string twice = content;
      twice.append("\n").append(content).append("\n");
      EXPECT_TRUE(consumer.kept == twice) << "listed, block size " << blockSize;
      EXPECT_LE(consumer.largestBlock, limit);
    }
  }
}

// ---- permissions

// What collectInput did in a child process: its wait status (exit 0 for
// true, 1 for false, 77 if it could not give up root), what it kept and the
// messages it wrote.
struct ChildResult {
  int status = -1;
  std::string kept;
  std::string errors;
};
// Runs collectInput in a child that has given up root first if the test runs
// as root, since root may read any file.
ChildResult collectWithoutRoot(const std::string& fileName,
                               const std::vector<std::string>& listedFiles) {
  int out[2];
  ErrorPipe errors;
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(77);
    RecordingConsumer consumer;
    bool ok = collectInput(fileName, listedFiles, consumer, errors.fd());
    if (::write(out[1], consumer.kept.data(), consumer.kept.size()) < 0) ::_exit(3);
    ::_exit(ok ? 0 : 1);
  }
  ::close(out[1]);
  ChildResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      result.kept.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  result.errors = errors.take();
  return result;
}

TEST(CollectInput, PermissionDenied) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // searchable by the unprivileged child
  const std::string good = dir.write("good", "G");
  const std::string secret = dir.write("secret", "S");
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  const std::string denied =
      "Error reading file " + secret + ": open " + secret + ": permission denied\n";

  ChildResult fatal = collectWithoutRoot(secret, {});
  if (WIFEXITED(fatal.status) && WEXITSTATUS(fatal.status) == 77) {
    GTEST_SKIP() << "cannot give up root here";
  }
  EXPECT_TRUE(WIFEXITED(fatal.status) && WEXITSTATUS(fatal.status) == 1) << fatal.status;
  EXPECT_EQ(fatal.kept, "");
  EXPECT_EQ(fatal.errors, denied);

  ChildResult listed = collectWithoutRoot("", {secret, good});
  EXPECT_TRUE(WIFEXITED(listed.status) && WEXITSTATUS(listed.status) == 0) << listed.status;
  EXPECT_EQ(listed.kept, "G\n");
  EXPECT_EQ(listed.errors, denied);
}

// ---- standard input

TEST(CollectInput, StdinFromAPipeIsReadToItsEnd) {
  // More than a pipe holds, so the reader must keep going until the writer closes.
  const std::string content = junk(300000);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::string_view rest = content;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  RecordingConsumer consumer;
  ErrorPipe errors;
  bool ok;
  {
    ScopedStdin stdinSwap;
    stdinSwap.use(fds[0]);
    ok = collectInput("", {}, consumer, errors.fd(),
                      ReadTuning{.blockSize = 1000, .readAheadBlockSize = 1000});
  }
  writer.join();
  ::close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(consumer.kept == content) << consumer.kept.size() << " bytes";
  EXPECT_LE(consumer.largestBlock, 1000u);
  EXPECT_EQ(errors.take(), "");
}

TEST(CollectInput, StdinFromAFileOrAnEmptyPipe) {
  TempDir dir;
  const std::string path = dir.write("input", "10.1.1.1 and no break");
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed assertion ends the test; a descriptor left open then does no harm.
  // cppcheck-suppress resourceLeak
  ASSERT_GE(file, 0);
  int fds[2];
  // cppcheck-suppress resourceLeak
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[1]);

  struct Case {
    std::string_view what;
    int fd;
    std::string want;
  };
  const Case cases[] = {
      {"a regular file", file, "10.1.1.1 and no break"},
      {"a pipe closed at once", fds[0], ""},
  };
  for (const Case& c : cases) {
    RecordingConsumer consumer;
    ErrorPipe errors;
    bool ok;
    {
      ScopedStdin stdinSwap;
      stdinSwap.use(c.fd);
      ok = collectInput("", {}, consumer, errors.fd());
    }
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(consumer.kept, c.want) << c.what;
    EXPECT_EQ(errors.take(), "") << c.what;
  }
  ::close(file);
  ::close(fds[0]);
}

TEST(CollectInput, StdinFailureIsReportedAndFatal) {
  TempDir dir;
  int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // cppcheck-suppress resourceLeak
  ASSERT_GE(directory, 0);
  struct Case {
    std::string_view what;
    int fd;  // -1: standard input closed
    std::string_view want;
  };
  const Case cases[] = {
      {"a directory", directory, "Error reading stdin: read /dev/stdin: is a directory\n"},
      {"closed", -1, "Error reading stdin: read /dev/stdin: bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    RecordingConsumer consumer;
    ErrorPipe errors;  // opened first, so it cannot land on descriptor 0
    bool ok;
    {
      ScopedStdin stdinSwap;
      if (c.fd >= 0) {
        stdinSwap.use(c.fd);
      } else {
        stdinSwap.closeIt();
      }
      ok = collectInput("", {}, consumer, errors.fd());
    }
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(consumer.kept, "") << c.what;
    EXPECT_EQ(errors.take(), c.want) << c.what;
  }
  ::close(directory);
}

TEST(CollectInput, StdinIsLeftAloneWhenFilesAreGiven) {
  TempDir dir;
  const std::string path = dir.write("a", "A");
  struct Case {
    std::string_view what;
    std::string fileName;
    std::vector<std::string> names;
    std::string want;
  };
  const Case cases[] = {
      {"-f", path, {}, "A"},
      {"listed", "", {path}, "A\n"},
      {"listed but unreadable", "", {dir.file("missing")}, ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], "STDIN", 5), 5);
    ::close(fds[1]);
    RecordingConsumer consumer;
    {
      ScopedStdin stdinSwap;
      stdinSwap.use(fds[0]);
      collectInput(c.fileName, c.names, consumer, -1);
    }
    EXPECT_EQ(consumer.kept, c.want) << c.what;
    char buf[8];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 5) << c.what << ": standard input was read";
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace netsift
