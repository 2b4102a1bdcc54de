// Runs of the netsift binary (or a build of it) under a test process that
// has made itself a child subreaper, so that a child netsift leaves behind,
// running or as a zombie, is handed to the test instead of to init, where it
// is easy to see and to clean up.
//
//   SubreaperTest fixture: subreaper on, leftovers removed around each test
//   pid_t pid = startIn(fakes, {netsiftPath(), "-p"}, writeEntries(fakes, 20));
//   int status = waitForEnd(pid);
//   EXPECT_EQ(removeLeftovers(), 0u);
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fake_probes.h"

namespace netsift::probe_testing {

// Generous: only a hang runs into it.
inline constexpr std::chrono::seconds kPatience{20};

// A file under /proc, or "" once its process has gone.
std::string readProcFile(const std::string& path);

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> childrenOf(pid_t parent);

// Polls `done` every 10 ms; false if it is still false after kPatience.
bool waitUntil(const std::function<bool()>& done);

// Starts `argv` in the fakes' folder (its working directory) with the fakes'
// environment and `env` changes on top, standard input from `inputPath`,
// standard output and error into the files "out" and "err" there, every
// signal at its default action and none blocked.
pid_t startIn(const FakeProbes& fakes, const std::vector<std::string>& argv,
              const std::string& inputPath, const std::vector<std::string>& env = {});

// Waits for `pid` to end (SIGKILL after kPatience, a test failure); its wait
// status.
int waitForEnd(pid_t pid);

// Ends and reaps whatever was handed to this process; how many there were.
std::size_t removeLeftovers();

// n different loopback addresses, or with `mac` made-up MAC addresses, one a
// line, in the file "in" of the fakes' folder; its path.
std::string writeEntries(const FakeProbes& fakes, std::size_t n, bool mac = false);

// The whole of a file, "" if it cannot be read.
std::string fileText(const std::string& path);

class SubreaperTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace netsift::probe_testing
