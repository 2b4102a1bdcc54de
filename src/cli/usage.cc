/*
 * Joins the program name and a fixed option list into one string.
 */
#include "cli/usage.h"

namespace netsift {

std::string usageText(std::string_view programName) {
  std::string text = "Usage: ";
  // Appended rather than used as a format, so percent signs stay literal; an empty name leaves two
  // spaces.
  text += programName;
  text +=
      " [-u] [-s] [-m] [-p] [-r] [-f filename] [file...]\n"
      "  -f string\n"
      "    \tinput file\n"
      "  -m\tgrep MAC-IDs instead of IPs\n"
      "  -p\tonly show 'pingable' entries (MACs still beta)\n"
      "  -r\tshow additional information\n"
      "  -s\tsort Output\n"
      "  -u\tonly show uniq IPs/MACs (implies -s)\n";
  return text;
}

}  // namespace netsift
