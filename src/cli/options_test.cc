/*
 * Tests the command-line parser from one table of argument lists. Each row goes through
 * parseCommandLine(), and describe() flattens the result into a line of text that is compared with
 * the row's expected one, so a row checks outcome, options and file names together. A second test
 * walks the same table again and looks only at the form of the error messages, so a new error row
 * is covered by both.
 */
#include "cli/options.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace netsift {
namespace {

// One line that says what the parser decided: "help", "error: MESSAGE", or
// "run", the options set (-u -s -m -p -r, then -f[NAME]) and each input file
// name in brackets.
std::string describe(const ParseResult& result) {
  // Help and error return before the options are looked at, since those are filled only for a run.
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when ParseOutcome grows.
  switch (result.outcome) {
    case ParseOutcome::kHelp:
      return "help";
    case ParseOutcome::kError:
      return "error: " + result.error;
    case ParseOutcome::kRun:
      break;
  }
  const Options& o = result.options;
  // Options are appended in a fixed order, not the order they were given in: the arguments "-f",
  // "--", "-s" show as "run -s -f[--]". Expected texts have to follow this order.
  std::string text = "run";
  if (o.uniqFlag) text += " -u";
  if (o.sortFlag) text += " -s";
  if (o.macFlag) text += " -m";
  if (o.pingable) text += " -p";
  if (o.resolveFlag) text += " -r";
  // An empty file name is left out, so "-f=" and no -f at all both show as plain "run"; the table
  // cannot tell the two apart.
  if (!o.fileName.empty()) text += " -f[" + o.fileName + "]";
  // The brackets keep an empty argument visible and show where each name ends: "" followed by "-s"
  // gives "run [] [-s]".
  for (const std::string& name : o.listedFiles) text += " [" + name + "]";
  return text;
}

// `args` holds what follows the program name, and `expected` is text in the form describe()
// writes.
struct Case {
  std::vector<std::string> args;
  std::string expected;
};

// To read a row, follow the parser: with "-u", "a.log", "-s", "--", "-h", the first sets a flag,
// "a.log" ends the options, and the other three stay as file names, "--" included, because it is
// dropped only where it is itself what ends the options.
const Case kCases[] = {
    // Where the options end.
    {{}, "run"},
    {{"a.log"}, "run [a.log]"},
    {{"a.log", "-s"}, "run [a.log] [-s]"},
    {{"-u", "a.log", "-s", "--", "-h"}, "run -u [a.log] [-s] [--] [-h]"},
    {{"-", "-s"}, "run [-] [-s]"},
    {{"", "-s"}, "run [] [-s]"},
    {{"-u", "", "-x"}, "run -u [] [-x]"},
    {{"--", "-s"}, "run [-s]"},
    {{"--", "--", "-x"}, "run [--] [-x]"},
    {{"-s", "--"}, "run -s"},
    {{"-r", "--", "-u", "b"}, "run -r [-u] [b]"},

    // Booleans: one or two dashes, no next argument taken, -p implies nothing.
    {{"-u"}, "run -u"},
    {{"--u"}, "run -u"},
    {{"-s", "--m", "-p", "--r"}, "run -s -m -p -r"},
    {{"-p"}, "run -p"},
    {{"-u", "true"}, "run -u [true]"},
    {{"-u", "false"}, "run -u [false]"},
    {{"-u=1"}, "run -u"},
    {{"-u=t"}, "run -u"},
    {{"-u=T"}, "run -u"},
    {{"-u=true"}, "run -u"},
    {{"-u=TRUE"}, "run -u"},
    {{"--u=True"}, "run -u"},
    {{"-u", "-u=0"}, "run"},
    {{"-u", "-u=f"}, "run"},
    {{"-u", "-u=F"}, "run"},
    {{"-u", "-u=false"}, "run"},
    {{"-u", "-u=FALSE"}, "run"},
    {{"-u", "--u=False"}, "run"},

    // The last occurrence wins.
    {{"-s=false", "-s"}, "run -s"},
    {{"-s", "-s=false"}, "run"},
    {{"-m", "-m", "-m=0", "-m=1"}, "run -m"},

    // -f takes "=VALUE" or the next argument, whatever it is.
    {{"-f", "a.log"}, "run -f[a.log]"},
    {{"--f", "a.log", "b.log"}, "run -f[a.log] [b.log]"},
    {{"-f=a.log", "b.log"}, "run -f[a.log] [b.log]"},
    {{"--f=a=b"}, "run -f[a=b]"},
    {{"-f", "-u"}, "run -f[-u]"},
    {{"-f", "--", "-s"}, "run -s -f[--]"},
    {{"-f", "-h"}, "run -f[-h]"},
    {{"-f", "-x"}, "run -f[-x]"},
    {{"-f", "---x"}, "run -f[---x]"},
    {{"-f", "-f"}, "run -f[-f]"},
    {{"-f", "a", "-f", "b"}, "run -f[b]"},
    {{"-f="}, "run"},
    {{"-f=", "x"}, "run [x]"},
    {{"-f", ""}, "run"},
    {{"-f", "", "x"}, "run [x]"},
    {{"-f", "a", "-f="}, "run"},

    // Requests for help, with any value; the first one decides.
    {{"-h"}, "help"},
    {{"--h"}, "help"},
    {{"-help"}, "help"},
    {{"--help"}, "help"},
    {{"-h=1"}, "help"},
    {{"-h="}, "help"},
    {{"-help=junk"}, "help"},
    {{"--help=false"}, "help"},
    {{"-u", "-s", "-h"}, "help"},
    {{"-h", "-x"}, "help"},
    {{"-h", "-f"}, "help"},
    {{"-h", "---x"}, "help"},
    {{"a.log", "-h"}, "run [a.log] [-h]"},
    {{"--", "-h"}, "run [-h]"},

    // Undefined options: the name without dashes or value, case-sensitive.
    {{"-x"}, "error: flag provided but not defined: -x"},
    {{"-us"}, "error: flag provided but not defined: -us"},
    {{"--us=1"}, "error: flag provided but not defined: -us"},
    {{"-U"}, "error: flag provided but not defined: -U"},
    {{"-H"}, "error: flag provided but not defined: -H"},
    {{"-hel"}, "error: flag provided but not defined: -hel"},
    {{"-file"}, "error: flag provided but not defined: -file"},
    {{"-x", "-h"}, "error: flag provided but not defined: -x"},
    {{"-u", "-x", "-y"}, "error: flag provided but not defined: -x"},
    {{"-x=a=b"}, "error: flag provided but not defined: -x"},

    // Malformed names.
    {{"---x"}, "error: bad flag syntax: ---x"},
    {{"---"}, "error: bad flag syntax: ---"},
    {{"-=x"}, "error: bad flag syntax: -=x"},
    {{"--=x"}, "error: bad flag syntax: --=x"},
    {{"-="}, "error: bad flag syntax: -="},
    {{"--="}, "error: bad flag syntax: --="},
    {{"---x", "-h"}, "error: bad flag syntax: ---x"},

    // Boolean values outside the accepted words, quoted in the message.
    {{"-u="}, "error: invalid boolean value \"\" for -u: parse error"},
    {{"-u=yes"}, "error: invalid boolean value \"yes\" for -u: parse error"},
    {{"--s=tRUE"}, "error: invalid boolean value \"tRUE\" for -s: parse error"},
    {{"-p=1 "}, "error: invalid boolean value \"1 \" for -p: parse error"},
    {{"-r=="}, "error: invalid boolean value \"=\" for -r: parse error"},
    {{"-m=a\"b"}, "error: invalid boolean value \"a\\\"b\" for -m: parse error"},
    {{"-u=\n\xff"}, "error: invalid boolean value \"\\n\\xff\" for -u: parse error"},
    {{"-u=no", "-x"}, "error: invalid boolean value \"no\" for -u: parse error"},
    {{"-s", "-u=", "-h"}, "error: invalid boolean value \"\" for -u: parse error"},

    // -f with nothing after it.
    {{"-f"}, "error: flag needs an argument: -f"},
    {{"--f"}, "error: flag needs an argument: -f"},
    {{"-u", "-f"}, "error: flag needs an argument: -f"},
    {{"-f", "a", "-f"}, "error: flag needs an argument: -f"},
    {{"-f", "-x"}, "run -f[-x]"},
};

TEST(ParseCommandLineTest, Cases) {
  for (const Case& c : kCases) {
    // The arguments are gathered in brackets for the failure message, since many rows share an
    // expected text such as "run -u" and it alone would not identify the row.
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    EXPECT_EQ(describe(parseCommandLine(c.args)), c.expected) << "arguments:" << shown;
  }
}

// Goes over the error rows of the table, among them a value holding a line break, which quote()
// turns into a backslash and an "n" before it enters the message.
TEST(ParseCommandLineTest, ErrorMessageHasNoLineBreak) {
  for (const Case& c : kCases) {
    const ParseResult result = parseCommandLine(c.args);
    // Rows that end in a run or in help carry no message to check.
    if (result.outcome != ParseOutcome::kError) continue;
    // These are EXPECT checks, so one bad message does not keep the later rows from being tried.
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

}  // namespace
}  // namespace netsift
