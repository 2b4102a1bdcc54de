// The usage text netsift must print for -h and after an option error, written
// out here rather than taken from the code that prints it, so that any change
// to the text fails both the unit test of the text and the runs of the binary.
#pragma once

#include <string>
#include <string_view>

namespace netsift::testing {

// Everything after the first line.
inline constexpr std::string_view kUsageOptionLines =
    "  -f string\n"
    "    \tinput file\n"
    "  -m\tgrep MAC-IDs instead of IPs\n"
    "  -p\tonly show 'pingable' entries (MACs still beta)\n"
    "  -r\tshow additional information\n"
    "  -s\tsort Output\n"
    "  -u\tonly show uniq IPs/MACs (implies -s)\n";

// The whole text for a program started as `programName` (argv[0] as given).
inline std::string expectedUsage(std::string_view programName) {
  std::string text = "Usage: ";
  text += programName;
  text += " [-u] [-s] [-m] [-p] [-r] [-f filename] [file...]\n";
  text += kUsageOptionLines;
  return text;
}

}  // namespace netsift::testing
