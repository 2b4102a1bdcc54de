#include "fake_probes.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace netsift::probe_testing {

namespace fs = std::filesystem;

std::string fakeProbePath() { return FAKE_PROBE_PATH; }

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "netsift-probe-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void installFake(const std::string& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::create_symlink(fakeProbePath(), fs::path(dir) / name);
}

FakeProbes::FakeProbes(const std::string& rules) {
  std::string pattern = (fs::temp_directory_path() / "netsift-fakes-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  for (const char* name : {"ping", "arping", "host"}) installFake(binDir(), name);
  setRules(rules);
}

FakeProbes::~FakeProbes() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void FakeProbes::setRules(const std::string& rules) const {
  std::ofstream(dir_ + "/rules") << rules;
}

std::vector<std::string> FakeProbes::env() const {
  return {"PATH=" + binDir(), "FAKE_PROBE_CONFIG=" + dir_ + "/rules",
          "FAKE_PROBE_LOG=" + dir_ + "/log"};
}

std::vector<FakeRun> FakeProbes::runs() const {
  std::vector<FakeRun> out;
  std::ifstream log(dir_ + "/log");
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
  std::ofstream(dir_ + "/log", std::ios::app).close();
  fs::permissions(dir_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(dir_ + "/log", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                     ~fs::perms::others_exec);
  fs::permissions(dir_ + "/rules", fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
}

ScopedEnv::ScopedEnv(const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    const std::size_t eq = change.find('=');
    const std::string name = change.substr(0, eq);
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (eq == std::string::npos) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), change.c_str() + eq + 1, 1);
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

}  // namespace netsift::probe_testing
