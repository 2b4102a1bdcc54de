#include "probe/host_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace netsift {
namespace {

struct Case {
  std::string_view output;
  std::string_view name;
};

const Case kCases[] = {
    // What host prints.
    {"1.0.0.127.in-addr.arpa domain name pointer localhost.\n", "localhost."},
    {"1.0.0.127.in-addr.arpa domain name pointer localhost.", "localhost."},
    {"Host 1.0.0.127.in-addr.arpa. not found: 3(NXDOMAIN)\n", ""},
    {"", ""},
    // Only the first usable occurrence counts.
    {"x pointer first.example.\nx pointer second.example.\n", "first.example."},
    // Any ASCII case; the word may end a longer word.
    {"POINTER a", "a"},
    {"PoInTeR a", "a"},
    {"domainpointer a.b", "a.b"},
    {"pointerpointer a", "a"},
    // Exactly one white-space byte: space, tab, line feed, form feed, return.
    {"pointer\ta", "a"},
    {"pointer\na", "a"},
    {"pointer\fa", "a"},
    {"pointer\ra", "a"},
    {"pointer\va", ""},  // vertical tab is not white space here
    {"pointera", ""},
    // The name runs to the next white-space byte; \v belongs to it.
    {"pointer a\tb", "a"},
    {"pointer a\rb", "a"},
    {"pointer a\fb", "a"},
    {"pointer a\vb c", "a\vb"},
    {"pointer a;b,c=d\n", "a;b,c=d"},
    // Two white-space bytes, or one at the very end, do not count and the
    // search goes on.
    {"pointer  a", ""},
    {"pointer \ta", ""},
    {"pointer ", ""},
    {"pointer", ""},
    {"pointe", ""},
    {"pointer  skipped pointer taken", "taken"},
    {"pointer \npointer b\n", "b"},
    {"ends with pointer\n", ""},
    // Bytes of 128 and above, and NUL, are not white space.
    {std::string_view("pointer \xc3\xa9t\xff\x80 x", 13), "\xc3\xa9t\xff\x80"},
    {std::string_view("pointer a\0b c", 13), std::string_view("a\0b", 3)},
    {std::string_view("pointer \0", 9), std::string_view("\0", 1)},
    // Non-ASCII case folding is not done.
    {"POİNTER a", ""},
    // Bytes one bit (0x40 or 0x80) away from a letter of "pointer" or of its
    // upper case: control and high bytes, which folding by 0x20 must not
    // take for letters.
    {"Poin\x14"
     "er a",
     ""},
    {"p\x0fin\x14\x05r a", ""},
    {"\xf0ointer a", ""},
    {"pointe\x12 a", ""},
    {"poi\x0eter a", ""},
};

TEST(FindHostName, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(findHostName(c.output), c.name)
        << "output: " << ::testing::PrintToString(std::string(c.output));
  }
}

}  // namespace
}  // namespace netsift
