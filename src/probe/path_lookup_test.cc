#include "probe/path_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fake_probes.h"
#include "support/temp_dir.h"

namespace netsift {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Replaces every "{dir}" with root + "/dir".
std::string expand(std::string_view text, const std::string& root) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += text[i];
      continue;
    }
    out += root + "/" + std::string(text.substr(i + 1, close - i - 1));
    i = close;
  }
  return out;
}

class FindOnPathTest : public ::testing::Test {
 protected:
  // Under the scratch directory:
  //   a/ping, b/ping      executable files
  //   link/ping           a symbolic link to a/ping
  //   dangling/ping       a symbolic link to nothing
  //   isdir/ping          a directory (searchable, so "executable")
  //   noexec/ping         a file without execute permission
  //   empty/              nothing
  void SetUp() override {
    root_ = scratch_.path();
    for (const char* d : {"a", "b", "link", "dangling", "isdir/ping", "noexec", "empty"}) {
      fs::create_directories(root_ + "/" + d);
    }
    writeFile("a/ping", 0755);
    writeFile("b/ping", 0755);
    writeFile("noexec/ping", 0644);
    fs::create_symlink(root_ + "/a/ping", root_ + "/link/ping");
    fs::create_symlink(root_ + "/nowhere", root_ + "/dangling/ping");
    oldCwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(oldCwd_); }

  void writeFile(const std::string& rel, mode_t mode) {
    std::ofstream(root_ + "/" + rel) << "#!/nonexistent\n";
    ASSERT_EQ(chmod((root_ + "/" + rel).c_str(), mode), 0);
  }

  TempDir scratch_;
  std::string root_;
  fs::path oldCwd_;
};

struct Case {
  const char* path;   // "{x}" stands for the absolute path of scratch dir x
  const char* cwd;    // scratch subdirectory to stand in ("" = the root)
  const char* found;  // expected result with "{x}" expanded; nullptr = none
};

const Case kCases[] = {
    // The first absolute element holding the program wins.
    {"{a}:{b}", "", "{a}/ping"},
    {"{b}:{a}", "", "{b}/ping"},
    {"{b}", "", "{b}/ping"},
    {"{b}/", "", "{b}//ping"},
    // Elements without a usable file are passed over.
    {"{empty}:{b}", "", "{b}/ping"},
    {"{isdir}:{b}", "", "{b}/ping"},
    {"{noexec}:{b}", "", "{b}/ping"},
    {"{dangling}:{b}", "", "{b}/ping"},
    {"{root-missing}:{b}", "", "{b}/ping"},
    {"{a}/ping:{b}", "", "{b}/ping"},  // element is a file, not a directory
    {"{link}:{b}", "", "{link}/ping"},
    // Nothing to find.
    {"{empty}", "", nullptr},
    {"{isdir}:{noexec}", "", nullptr},
    {"", "", nullptr},
    // Relative elements: the empty element and "." stand for the current
    // directory. A first match under any relative element fails the lookup;
    // relative elements without a match are passed over.
    {":{b}", "a", nullptr},
    {":{b}", "empty", "{b}/ping"},
    {"{empty}::{b}", "a", nullptr},
    {"{empty}:", "a", nullptr},
    {"{empty}:", "empty", nullptr},
    {".:{b}", "a", nullptr},
    {".:{b}", "empty", "{b}/ping"},
    {"a:{b}", "", nullptr},
    {"./a:{b}", "", nullptr},
    {"empty:{b}", "", "{b}/ping"},
    {"isdir:{b}", "", "{b}/ping"},
    {"{b}:a", "", "{b}/ping"},  // an absolute match first is fine
    {"::", "a", nullptr},
};

TEST_F(FindOnPathTest, Table) {
  for (const Case& c : kCases) {
    fs::current_path(root_ + "/" + c.cwd);
    const std::string path = expand(c.path, root_);
    const std::optional<std::string> got = findOnPath("ping", path.c_str());
    if (c.found == nullptr) {
      EXPECT_EQ(got, std::nullopt) << "PATH=" << path << " cwd=" << c.cwd;
    } else {
      EXPECT_EQ(got, expand(c.found, root_)) << "PATH=" << path << " cwd=" << c.cwd;
    }
  }
}

TEST_F(FindOnPathTest, UnsetPathAndUnusableNames) {
  const std::string path = expand("{a}:{b}", root_);
  EXPECT_EQ(findOnPath("ping", nullptr), std::nullopt);
  EXPECT_EQ(findOnPath("", path.c_str()), std::nullopt);
  fs::current_path(root_);
  // A name with a slash is never looked up or run as a path.
  EXPECT_EQ(findOnPath("a/ping", path.c_str()), std::nullopt);
  EXPECT_EQ(findOnPath("/bin/sh", path.c_str()), std::nullopt);
}

// The file system is asked anew on every lookup.
TEST_F(FindOnPathTest, SeesChangesBetweenLookups) {
  const std::string path = expand("{empty}:{b}", root_);
  EXPECT_EQ(findOnPath("ping", path.c_str()), root_ + "/b/ping");
  writeFile("empty/ping", 0755);
  EXPECT_EQ(findOnPath("ping", path.c_str()), root_ + "/empty/ping");
  ASSERT_EQ(chmod((root_ + "/empty/ping").c_str(), 0600), 0);
  EXPECT_EQ(findOnPath("ping", path.c_str()), root_ + "/b/ping");
}

}  // namespace
}  // namespace netsift
