/*
 * Checks the layout and lower-casing of errorText()'s messages, against exact texts for known
 * errno values and by shape alone for an unknown one.
 */
#include "base/os/error_text.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace netsift {
namespace {

TEST(ErrorText, OperationNameAndLowerCaseReason) {
  struct Case {
    std::string_view op, name;
    int err;
    std::string_view want;
  };
  const Case cases[] = {
      {"open", "x", ENOENT, "open x: no such file or directory"},
      {"open", "secret", EACCES, "open secret: permission denied"},
      {"read", "/tmp", EISDIR, "read /tmp: is a directory"},
      {"read", "/dev/stdin", EBADF, "read /dev/stdin: bad file descriptor"},
      {"read", "disk", EIO, "read disk: input/output error"},
      // The name stays exactly as given; only the reason is lowered.
      {"open", "My Logs/A.TXT", ENOENT, "open My Logs/A.TXT: no such file or directory"},
      {"open", "", ENOENT, "open : no such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(c.op, c.name, c.err), c.want) << c.name << " errno " << c.err;
  }
}

TEST(ErrorText, UnknownErrnoStillGivesALowerCaseReason) {
  // The wording for an unknown number is the C library's own, so no exact text is expected.
  std::string text = errorText("read", "x", 98765);
  EXPECT_EQ(text.rfind("read x: ", 0), 0u) << text;
  // The prefix "read x: " is 8 characters long, so only the reason is checked.
  for (char c : text.substr(8)) EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
  // Longer than the prefix: the reason is not empty.
  EXPECT_GT(text.size(), 8u);
}

}  // namespace
}  // namespace netsift
