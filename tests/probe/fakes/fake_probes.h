// Test-side control of the fake ping, arping and host (fake_probe.cc): a
// temporary directory with bin/ holding the three names, a rule file and the
// log of every run.
//
//   FakeProbes fakes("ping 127.0.0.1 exit=0\nping * exit=1\n");
//   testing::ScopedEnv env(fakes.env());   // in-process runs, or
//   inv.env = fakes.env();                 // runs of the netsift binary
//   ... fakes.runs()[0].argv == {"ping", "-c", "1", "-w", "1", "127.0.0.1"}
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace netsift::probe_testing {

// The built fake program.
std::string fakeProbePath();

// One logged run of a fake.
struct FakeRun {
  std::vector<std::string> argv;  // argv[0] included
  std::string stdinKind;          // "null", "other" or "closed"
  std::string fds;                // descriptors open at start, e.g. "0,1,2"
};

class FakeProbes {
 public:
  explicit FakeProbes(const std::string& rules = "");
  FakeProbes(const FakeProbes&) = delete;
  FakeProbes& operator=(const FakeProbes&) = delete;

  void setRules(const std::string& rules) const;
  const std::string& dir() const { return dir_.path(); }
  std::string binDir() const { return dir_.file("bin"); }
  // "PATH=<binDir>", "FAKE_PROBE_CONFIG=...", "FAKE_PROBE_LOG=...".
  std::vector<std::string> env() const;
  // Every run so far, in the order they were logged.
  std::vector<FakeRun> runs() const;
  // Lets runs by other users read the rules and write the log.
  void shareWithAllUsers() const;

 private:
  testing::TempDir dir_;
};

// Links the fake into `dir` (created if missing) under `name`.
void installFake(const std::string& dir, const std::string& name);

}  // namespace netsift::probe_testing
