#include "input/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/os/error_text.h"
#include "base/os/write_fd.h"
#include "input/read_buffer.h"
#include "input/read_fd.h"
#include "input/read_whole.h"

namespace netsift {

namespace {

// The name standard input goes by in messages, whatever it really is.
constexpr std::string_view kStdinName = "/dev/stdin";

// Opens `name` for reading; -1 with errno set if it cannot be.
int openForReading(const std::string& name) {
  for (;;) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      // A hint only; pipes and devices refuse it, which changes nothing.
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      return fd;
    }
    if (errno != EINTR) return -1;
  }
}

// The -f file: its bytes unchanged, or a message and false.
bool collectNamedFile(const Reading& reading, const std::string& name) {
  int fd = openForReading(name);
  if (fd < 0) {
    reportFileError(reading.errorFd, "open", name, errno);
    return false;
  }
  int err = readWhole(reading, fd, true);
  ::close(fd);  // read-only: nothing to lose if it fails
  if (err != 0) {
    reportFileError(reading.errorFd, "read", name, err);
    return false;
  }
  return true;
}

// A listed name as the first look found it.
struct ListedFile {
  const std::string* name;
  int fd = -1;        // open already, for its turn
  bool left = false;  // reported, and left out
};

// The descriptors free below `limit`, the soft RLIMIT_NOFILE: numbers under
// it that /proc/self/fd does not list (the one that reads it aside;
// descriptors numbered past the limit take none). -1 where it cannot be
// read (no /proc, or no descriptor free to open it).
long descriptorsFree(rlim_t limit) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  const int own = ::dirfd(dir);
  rlim_t used = 0;
  // readdir() is safe on a stream no other thread reads (readdir_r is
  // deprecated).
  // cppcheck-suppress readdirCalled
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || static_cast<long>(fd) == own) continue;
    if (fd < limit) ++used;
  }
  ::closedir(dir);
  return limit > used ? static_cast<long>(std::min<rlim_t>(limit - used, LONG_MAX)) : 0;
}

// How many listed files may be held open from the first look to their turn:
// half of the descriptors free below the limit, at most 1024, so that
// reading each at its turn (and a FIFO's reader, and the probes after) has
// the rest. None when the free ones cannot be counted.
std::size_t openFilesToHold() {
  constexpr long kMostHeld = 1024;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostHeld;
  const long free = descriptorsFree(limit.rlim_cur);
  return free < 0 ? 0 : static_cast<std::size_t>(std::min(free / 2, kMostHeld));
}

// Whether an open that failed with `err` lacked descriptors (of the process
// or of the system) rather than met a fault of the file.
bool shortOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// The first look at every listed name, before any byte is read: those that
// do not exist, are directories or are regular files that cannot be opened
// get their message now. A file that cannot be opened for want of
// descriptors is not at fault: it is tried again at its turn. Special files
// are not opened here: opening a FIFO or device may block or change it.
std::vector<ListedFile> lookAtListedFiles(const std::vector<std::string>& names, int errorFd) {
  std::vector<ListedFile> files;
  files.reserve(names.size());
  std::size_t held = 0;
  const std::size_t canHold = openFilesToHold();
  for (const std::string& name : names) {
    ListedFile& file = files.emplace_back(ListedFile{&name});
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      reportFileError(errorFd, "open", name, errno);
      file.left = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      reportFileError(errorFd, "read", name, EISDIR);
      file.left = true;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const int fd = openForReading(name);
    if (fd < 0) {
      if (shortOfDescriptors(errno)) continue;  // its turn decides
      reportFileError(errorFd, "open", name, errno);
      file.left = true;
    } else if (held < canHold) {
      file.fd = fd;
      ++held;
    } else {
      ::close(fd);  // checked; opened again at its turn
    }
  }
  return files;
}

// The listed files: each that can be read, followed by "\n"; a message for
// each that cannot. Never fails as a whole.
void collectListedFiles(const Reading& reading, const std::vector<std::string>& names) {
  BlockConsumer& consumer = reading.consumer;
  const int errorFd = reading.errorFd;
  std::vector<ListedFile> files = lookAtListedFiles(names, errorFd);
  // Descriptors still held when an exception leaves are closed.
  struct CloseHeld {
    std::vector<ListedFile>& files;
    ~CloseHeld() {
      for (ListedFile& f : files)
        if (f.fd >= 0) ::close(f.fd);
    }
  } closeHeld{files};
  // Every file but the first starts after the "\n" that ends the one before.
  const BlockConsumer::CutRule isCut = consumer.cutRule();
  const bool afterBreak = isCut != nullptr && isCut('\n');
  bool atStart = true;
  for (ListedFile& file : files) {
    if (file.left) continue;
    const std::string& name = *file.name;
    int fd = std::exchange(file.fd, -1);
    if (fd < 0) {
      // Opening a FIFO waits for its writer: what is found so far goes
      // out first.
      consumer.idle();
      fd = openForReading(name);
    }
    if (fd < 0) {
      reportFileError(errorFd, "open", name, errno);
      continue;
    }
    readListedFd(reading, fd, name, atStart || afterBreak);
    atStart = false;
    ::close(fd);
  }
}

bool collectStdin(const Reading& reading) {
  int err = readWhole(reading, STDIN_FILENO, true);
  if (err == 0) return true;
  std::string message = "Error reading stdin: ";
  message.append(errorText("read", kStdinName, err)).append("\n");
  writeMessage(reading.errorFd, message);
  return false;
}

}  // namespace

bool collectInput(const std::string& fileName, const std::vector<std::string>& listedFiles,
                  BlockConsumer& consumer, int errorFd, const ReadTuning& tuning,
                  const ReadSeams& seams) {
  // A zero block size would read nothing.
  ReadTuning t = tuning;
  t.blockSize = std::max<std::size_t>(t.blockSize, 1);
  // One buffer for every read made on this thread.
  auto storage = makeReadBuffer(t.blockSize);
  const std::span<char> buffer(storage.get(), t.blockSize);

  const Reading reading{t, seams, buffer, consumer, errorFd};
  if (!fileName.empty()) return collectNamedFile(reading, fileName);
  if (!listedFiles.empty()) {
    collectListedFiles(reading, listedFiles);
    return true;
  }
  return collectStdin(reading);
}

}  // namespace netsift
