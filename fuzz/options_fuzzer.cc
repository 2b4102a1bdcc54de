// Fuzzes the command-line parser. The input is split at NUL bytes into the
// arguments after the program name (an empty input is no argument at all).
//
// Every argument vector must end in kRun, kHelp or kError, never in a crash,
// and an error message must have one of the four shapes
//   bad flag syntax: ARG
//   flag provided but not defined: -NAME
//   invalid boolean value "VALUE" for -NAME: parse error
//   flag needs an argument: -f
// Beyond the shapes, the whole outcome (options, file names, exact message)
// is checked against a plain model of the rules below, which reads each
// argument as a token first and only then acts on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/quote.h"

namespace {

using netsift::Options;
using netsift::ParseOutcome;
using netsift::ParseResult;

// One argument read on its own, before any rule about flags applies. name and value carry text
// only for kOption; hasValue keeps "-f=" (an empty value) apart from "-f" (no value), which
// modelParse() treats differently.
struct Token {
  enum Kind { kEnd, kEndDropped, kBadSyntax, kOption } kind;
  std::string name;
  bool hasValue = false;
  std::string value;
};

// The order of the tests matters: "" and "-" count as operands, "--" is caught before its dashes
// are stripped, and one or two dashes mean the same. "---x" leaves the body "-x" and "-=x" leaves
// "=x", both bad syntax, so a kOption name is never empty.
Token classify(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return {Token::kEnd, {}, false, {}};
  if (arg == "--") return {Token::kEndDropped, {}, false, {}};
  const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
  if (body.empty() || body[0] == '-' || body[0] == '=') return {Token::kBadSyntax, {}, false, {}};
  // The first '=' after the name's first byte splits off the value.
  for (std::size_t i = 1; i < body.size(); ++i) {
    // Later '=' bytes stay in the value: "-f=a=b" gives the name "f" and the value "a=b".
    if (body[i] == '=') return {Token::kOption, body.substr(0, i), true, body.substr(i + 1)};
  }
  return {Token::kOption, body, false, {}};
}

// Gives 1, 0 or -1 for no boolean. The match is exact, so "tRUE" and the empty value of "-u=" both
// give -1.
int booleanValue(const std::string& v) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* w : kTrue) {
    if (v == w) return 1;
  }
  for (const char* w : kFalse) {
    if (v == w) return 0;
  }
  return -1;
}

// Returns a pointer into the caller's Options, or nullptr for an unknown name. "h", "help" and "f"
// are not listed because modelParse() handles them first.
bool* flagNamed(Options& o, const std::string& name) {
  if (name == "u") return &o.uniqFlag;
  if (name == "s") return &o.sortFlag;
  if (name == "m") return &o.macFlag;
  if (name == "p") return &o.pingable;
  if (name == "r") return &o.resolveFlag;
  return nullptr;
}

ParseResult modelParse(const std::vector<std::string>& args) {
  ParseResult r;
  // Drops whatever earlier flags had set, then moves the result out, so a caller must return at
  // once and not touch r again.
  const auto fail = [&](std::string message) {
    r.outcome = ParseOutcome::kError;
    r.options = Options{};
    r.error = std::move(message);
    return std::move(r);
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const Token t = classify(args[i]);
    if (t.kind == Token::kEnd) break;
    if (t.kind == Token::kEndDropped) {
      ++i;
      break;
    }
    if (t.kind == Token::kBadSyntax) return fail("bad flag syntax: " + args[i]);
    // Arguments are acted on from left to right, so "-h -zzz" ends in help but "-zzz -h" in an
    // error. A value, as in "-h=x", changes nothing.
    if (t.name == "h" || t.name == "help") {
      r.outcome = ParseOutcome::kHelp;
      r.options = Options{};
      return r;
    }
    if (t.name == "f") {
      if (t.hasValue) {
        r.options.fileName = t.value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: "-f -h" names the file "-h" and asks
        // for no help.
        r.options.fileName = args[++i];
      } else {
        return fail("flag needs an argument: -f");
      }
      continue;
    }
    bool* flag = flagNamed(r.options, t.name);
    if (flag == nullptr) return fail("flag provided but not defined: -" + t.name);
    // A boolean flag never takes the next argument: in "-u false" the flag is set and "false"
    // starts the file names. When a flag is repeated, the last one wins.
    if (!t.hasValue) {
      *flag = true;
    } else if (const int b = booleanValue(t.value); b >= 0) {
      *flag = b == 1;
    } else {
      return fail("invalid boolean value " + netsift::quote(t.value) + " for -" + t.name +
                  ": parse error");
    }
  }
  // i is at most args.size() here, even after a final "--" or "-f NAME", so the range is valid and
  // may be empty.
  r.options.listedFiles.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// The size test comes first because the unsigned subtraction would wrap for a shorter string.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool hasKnownShape(std::string_view m) {
  if (startsWith(m, "bad flag syntax: -")) return true;
  // The prefix is 32 bytes long, so a longer message has at least one byte of flag name.
  if (startsWith(m, "flag provided but not defined: -") && m.size() > 32) return true;
  if (m == "flag needs an argument: -f") return true;
  if (startsWith(m, "invalid boolean value \"") && endsWith(m, ": parse error")) {
    for (std::string_view n : {"u", "s", "m", "p", "r"}) {
      if (endsWith(m, "\" for -" + std::string(n) + ": parse error")) return true;
    }
  }
  return false;
}

std::string show(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += " " + netsift::quote(a);
  return out;
}

std::string show(const ParseResult& r) {
  static const char* const kOutcomes[] = {"run", "help", "error"};
  const Options& o = r.options;
  // Indexes by the outcome's number, so the outcome must lie in 0 to 2.
  std::string out = kOutcomes[static_cast<int>(r.outcome)];
  out += " error=" + netsift::quote(r.error);
  out += " u=" + std::to_string(o.uniqFlag) + " s=" + std::to_string(o.sortFlag) +
         " m=" + std::to_string(o.macFlag) + " p=" + std::to_string(o.pingable) +
         " r=" + std::to_string(o.resolveFlag) + " f=" + netsift::quote(o.fileName) + " files:";
  return out + show(o.listedFiles);
}

// What is compared depends on the outcome: the message for an error, nothing more for help, and
// the options and file names for a run.
bool same(const ParseResult& a, const ParseResult& b) {
  if (a.outcome != b.outcome) return false;
  if (a.outcome == ParseOutcome::kError) return a.error == b.error;
  if (a.outcome == ParseOutcome::kHelp) return true;
  const Options& x = a.options;
  const Options& y = b.options;
  return x.uniqFlag == y.uniqFlag && x.sortFlag == y.sortFlag && x.macFlag == y.macFlag &&
         x.pingable == y.pingable && x.resolveFlag == y.resolveFlag && x.fileName == y.fileName &&
         x.listedFiles == y.listedFiles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size != 0) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (;;) {
      const std::size_t nul = in.find('\0', from);
      // Each NUL separates, so a trailing one adds an empty argument: "-f" followed by NUL gives
      // "-f" and "", an empty file name and not a missing argument.
      args.emplace_back(in.substr(from, nul == std::string_view::npos ? nul : nul - from));
      if (nul == std::string_view::npos) break;
      from = nul + 1;
    }
  }

  const ParseResult got = netsift::parseCommandLine(args);
  const int outcome = static_cast<int>(got.outcome);
  // Must come before the comparison with the model, whose report calls show() and would read past
  // the table of outcome names.
  if (outcome < 0 || outcome > 2) {
    std::fprintf(stderr, "outcome %d out of range for args:%s\n", outcome, show(args).c_str());
    std::abort();
  }
  if (got.outcome == ParseOutcome::kError && !hasKnownShape(got.error)) {
    std::fprintf(stderr, "message of unknown shape %s for args:%s\n",
                 netsift::quote(got.error).c_str(), show(args).c_str());
    std::abort();
  }
  const ParseResult expected = modelParse(args);
  if (!same(got, expected)) {
    std::fprintf(stderr, "args:%s\nparser:   %s\nexpected: %s\n", show(args).c_str(),
                 show(got).c_str(), show(expected).c_str());
    std::abort();
  }
  return 0;
}
