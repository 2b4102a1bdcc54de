// Environment changes for tests, written as "NAME=value" (set NAME) or
// "NAME" (remove NAME): applied to a list that a child is started with, or to
// this process's own environment for as long as a ScopedEnv lives.
//
//   inv.env = {"PATH=" + fakes.binDir(), "LANG"};   // a child's
//   ScopedEnv env({"PATH=/nonexistent"});           // this process's
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace netsift::testing {

// This process's environment with `changes` applied in order.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// Applies `changes` to this process's environment and puts the old values
// back when it goes. Not for tests that run threads reading the environment.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::string>& changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace netsift::testing
