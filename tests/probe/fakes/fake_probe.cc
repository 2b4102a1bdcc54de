// A stand-in for ping, arping and host in tests. Installed under those names;
// argv[0] tells it which one it plays. It sends nothing anywhere.
//
// Each run first records itself, one line appended to $FAKE_PROBE_LOG:
//   argv[0] TAB argv[1] ... TAB "stdin=" null|other|closed TAB "fds=" 0,1,2
// (the descriptors open at start), then follows the first rule of
// $FAKE_PROBE_CONFIG that matches it. A rule is a line of words:
//   PROGRAM TARGET [first=ARG] ACTION...
// PROGRAM is the name or *; TARGET matches the last argument exactly, or is *,
// or ends in * to match a prefix; first=ARG also requires argv[1] == ARG.
// Actions, done in order:
//   out=TEXT err=TEXT  write TEXT to stdout / stderr in one write
//                      (escapes: \s space, \t \n \r \f \v \\ \xHH; %t is
//                      the last argument)
//   big=N              write N bytes ('x', newline every 64) to stdout
//   sleep=MS           sleep MS milliseconds
//   grandchild=MS      fork a process that keeps stdout open, sleeps MS, then
//                      writes "late\n" to it and exits
//   signal=N           raise signal N (dispositions and mask left as found)
//   ignore=N           set signal N to be ignored
//   nofile             write the soft RLIMIT_NOFILE to stdout, in decimal
//   exit=N             exit with status N
// With no exit action the status is 0; with no matching rule it is 3.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::string openFds() {
  std::string list;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return "?";
  std::vector<int> fds;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != dirfd(d)) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) {
    if (!list.empty()) list += ',';
    list += std::to_string(fd);
  }
  return list;
}

std::string stdinKind() {
  struct stat in, null;
  if (fstat(0, &in) != 0) return "closed";
  if (stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev) {
    return "null";
  }
  return "other";
}

std::string readFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's':
        out += ' ';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
        if (i + 2 < s.size()) {
          out +=
              static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += s[i];
        break;
    }
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool matches(std::string_view pattern, std::string_view value) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return value.substr(0, pattern.size()) == pattern;
  }
  return pattern == value;
}

// TEXT of out= and err=: escapes undone, %t replaced by the target.
std::string expandText(std::string_view text, std::string_view target) {
  std::string out;
  const std::string plain = unescape(text);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain.compare(i, 2, "%t") == 0) {
      out += target;
      ++i;
    } else {
      out += plain[i];
    }
  }
  return out;
}

int act(const std::vector<std::string_view>& rule, std::size_t from, std::string_view target) {
  for (std::size_t k = from; k < rule.size(); ++k) {
    const std::string_view w = rule[k];
    const std::size_t eq = w.find('=');
    const std::string_view key = w.substr(0, eq);
    const std::string value(eq == std::string_view::npos ? "" : w.substr(eq + 1));
    if (key == "out") {
      writeAll(1, expandText(value, target));
    } else if (key == "err") {
      writeAll(2, expandText(value, target));
    } else if (key == "big") {
      std::string block;
      for (int i = 0; i < 1024; ++i) block += (i % 64 == 63) ? '\n' : 'x';
      long left = std::atol(value.c_str());
      while (left > 0) {
        const long n = left < 1024 ? left : 1024;
        writeAll(1, std::string_view(block).substr(0, static_cast<std::size_t>(n)));
        left -= n;
      }
    } else if (key == "sleep") {
      sleepMs(std::atol(value.c_str()));
    } else if (key == "grandchild") {
      const long ms = std::atol(value.c_str());
      if (fork() == 0) {
        sleepMs(ms);
        writeAll(1, "late\n");
        _exit(0);
      }
    } else if (key == "signal") {
      raise(std::atoi(value.c_str()));
    } else if (key == "ignore") {
      signal(std::atoi(value.c_str()), SIG_IGN);
    } else if (key == "nofile") {
      rlimit rl{};
      getrlimit(RLIMIT_NOFILE, &rl);
      writeAll(1, std::to_string(rl.rlim_cur));
    } else if (key == "exit") {
      return std::atoi(value.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fds = openFds();
  const std::string in = stdinKind();
  std::string_view self = argc > 0 ? argv[0] : "";
  if (const std::size_t slash = self.rfind('/'); slash != std::string_view::npos) {
    self.remove_prefix(slash + 1);
  }

  if (const char* logPath = std::getenv("FAKE_PROBE_LOG")) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
      line += argv[i];
      line += '\t';
    }
    line += "stdin=" + in + "\tfds=" + fds + "\n";
    const int fd = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      writeAll(fd, line);
      close(fd);
    }
  }

  const char* configPath = std::getenv("FAKE_PROBE_CONFIG");
  const std::string config = configPath ? readFile(configPath) : std::string();
  const std::string_view target = argc > 1 ? argv[argc - 1] : "";
  const std::string_view first = argc > 1 ? argv[1] : "";
  std::string_view rest = config;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const std::vector<std::string_view> rule = words(line);
    if (rule.size() < 2 || rule[0][0] == '#') continue;
    if (!matches(rule[0], self) || !matches(rule[1], target)) continue;
    std::size_t from = 2;
    if (rule.size() > 2 && rule[2].substr(0, 6) == "first=") {
      if (rule[2].substr(6) != first) continue;
      from = 3;
    }
    return act(rule, from, target);
  }
  return 3;
}
