/*
 * Applies changes either to a copy of the environment or to the process itself, where each old
 * value is stacked before its change so that the destructor can undo them in reverse.
 */
#include "support/environment.h"

#include <stdlib.h>

extern char** environ;

namespace netsift::testing {
namespace {

struct Change {
  std::string name;
  std::optional<std::string> value;  // nullopt: remove
};

// Splits at the first '=', so "A=b=c" sets A to "b=c", and "A=" sets it to an empty string instead
// of removing it.
Change parse(const std::string& change) {
  const std::size_t eq = change.find('=');
  if (eq == std::string::npos) return {change, std::nullopt};
  return {change.substr(0, eq), change.substr(eq + 1)};
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& text : changes) {
    const Change change = parse(text);
    // An entry must have '=' right after the name, so changing PATH leaves "PATHS=x" alone.
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > change.name.size() &&
             entry.compare(0, change.name.size(), change.name) == 0 &&
             entry[change.name.size()] == '=';
    });
    if (change.value) env.push_back(change.name + "=" + *change.value);
  }
  return env;
}

ScopedEnv::ScopedEnv(const std::vector<std::string>& changes) {
  for (const std::string& text : changes) {
    const Change change = parse(text);
    const char* old = ::getenv(change.name.c_str());
    // Copies the old value now, since setenv or unsetenv may invalidate what getenv returned.
    saved_.emplace_back(change.name, old ? std::optional<std::string>(old) : std::nullopt);
    if (change.value) {
      ::setenv(change.name.c_str(), change.value->c_str(), 1);
    } else {
      ::unsetenv(change.name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  // Last change first, so a name changed twice gets its first old value back.
  while (!saved_.empty()) {
    const auto& [name, old] = saved_.back();
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    saved_.pop_back();
  }
}

}  // namespace netsift::testing
