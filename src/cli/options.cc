/*
 * Walks the arguments once from the left, with `next` as the cursor: each option is split into
 * name and value, looked up and written straight into the result's Options. The first error or
 * help request returns at once with a fresh result, so settings read before it are dropped. Where
 * the loop stops, the rest of the arguments become the listed files.
 */
#include "cli/options.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/quote.h"

namespace netsift {

namespace {

// The boolean option called `name` in `options`, or nullptr if there is none.
bool* booleanOption(Options& options, std::string_view name) {
  if (name == "u") return &options.uniqFlag;
  if (name == "s") return &options.sortFlag;
  if (name == "m") return &options.macFlag;
  if (name == "p") return &options.pingable;
  if (name == "r") return &options.resolveFlag;
  return nullptr;
}

std::optional<bool> parseBoolean(std::string_view value) {
  for (std::string_view word : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (value == word) return true;
  }
  for (std::string_view word : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (value == word) return false;
  }
  return std::nullopt;
}

ParseResult failure(std::string message) {
  ParseResult result;
  result.outcome = ParseOutcome::kError;
  result.error = std::move(message);
  return result;
}

ParseResult helpRequest() {
  ParseResult result;
  result.outcome = ParseOutcome::kHelp;
  return result;
}

}  // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args) {
  ParseResult result;
  Options& options = result.options;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // Breaks before `next` moves, so the argument that ends the options stays in listedFiles; "--"
    // breaks after the move and is left out.
    if (arg.size() < 2 || arg[0] != '-') break;
    ++next;
    if (arg == "--") break;

    std::string_view name(arg);
    // "---x" loses two dashes and leaves "-x", which the next check rejects; "--=x" leaves "=x",
    // rejected too.
    name.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + arg);
    }
    std::optional<std::string_view> value;
    // Splits at the first '=' only: "f=a=b" gives name "f" and value "a=b".
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    if (name == "h" || name == "help") return helpRequest();
    if (name == "f") {
      if (value) {
        options.fileName = *value;
      } else if (next < args.size()) {
        // `next` is already past -f here, so this takes the following argument unexamined, even
        // "--", and steps over it.
        options.fileName = args[next++];
      } else {
        return failure("flag needs an argument: -f");
      }
      continue;
    }
    bool* flag = booleanOption(options, name);
    if (flag == nullptr) {
      return failure("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      *flag = true;
      continue;
    }
    const std::optional<bool> parsed = parseBoolean(*value);
    if (!parsed) {
      return failure("invalid boolean value " + quote(*value) + " for -" + std::string(name) +
                     ": parse error");
    }
    *flag = *parsed;
  }
  options.listedFiles.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return result;
}

}  // namespace netsift
