/*
 * Puts one fake program behind three probe names and reads back how it was run. The constructor
 * links the names into bin/ and writes the rules; env() points child processes at both and at a
 * log, which runs() splits at tabs into one record per line. The state they share is the files
 * under dir().
 */
#include "fake_probes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace netsift::probe_testing {

namespace fs = std::filesystem;

std::string fakeProbePath() { return FAKE_PROBE_PATH; }

void installFake(const std::string& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::create_symlink(fakeProbePath(), fs::path(dir) / name);
}

FakeProbes::FakeProbes(const std::string& rules) {
  for (const char* name : {"ping", "arping", "host"}) installFake(binDir(), name);
  setRules(rules);
}

void FakeProbes::setRules(const std::string& rules) const {
  // The temporary stream truncates the old rules and closes at the end of the statement, so the
  // new text is complete before the next run.
  std::ofstream(dir() + "/rules") << rules;
}

std::vector<std::string> FakeProbes::env() const {
  return {"PATH=" + binDir(), "FAKE_PROBE_CONFIG=" + dir() + "/rules",
          "FAKE_PROBE_LOG=" + dir() + "/log"};
}

std::vector<FakeRun> FakeProbes::runs() const {
  std::vector<FakeRun> out;
  std::ifstream log(dir() + "/log");
  std::string line;
  while (std::getline(log, line)) {
    FakeRun run;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      if (field.rfind("stdin=", 0) == 0) {
        run.stdinKind = field.substr(6);
      } else if (field.rfind("fds=", 0) == 0) {
        run.fds = field.substr(4);
      } else {
        run.argv.push_back(field);
      }
    }
    out.push_back(std::move(run));
  }
  return out;
}

void FakeProbes::shareWithAllUsers() const {
  // Append mode creates a missing log, on which permissions() would throw, and keeps the runs
  // already logged.
  std::ofstream(dir() + "/log", std::ios::app).close();
  fs::permissions(dir(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(dir() + "/log", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                      ~fs::perms::others_exec);
  fs::permissions(dir() + "/rules", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
}

}  // namespace netsift::probe_testing
