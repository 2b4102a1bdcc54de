#include "cli/usage.h"

#include <string>

#include "gtest/gtest.h"
#include "support/expected_usage.h"

namespace netsift {
namespace {

using testing::kUsageOptionLines;

struct UsageCase {
  std::string programName;
  std::string firstLine;
};

// The program name goes in exactly as given: path, spaces, percent signs and
// all, and also when it is empty.
const UsageCase kUsageCases[] = {
    {"netsift", "Usage: netsift [-u] [-s] [-m] [-p] [-r] [-f filename] [file...]\n"},
    {"./build/netsift",
     "Usage: ./build/netsift [-u] [-s] [-m] [-p] [-r] [-f filename] "
     "[file...]\n"},
    {"/opt/my tools/%s %d",
     "Usage: /opt/my tools/%s %d [-u] [-s] [-m] [-p] [-r] [-f filename] "
     "[file...]\n"},
    {"", "Usage:  [-u] [-s] [-m] [-p] [-r] [-f filename] [file...]\n"},
};

TEST(UsageTextTest, Cases) {
  for (const UsageCase& c : kUsageCases) {
    EXPECT_EQ(usageText(c.programName), c.firstLine + std::string(kUsageOptionLines))
        << "program name: " << c.programName;
  }
}

}  // namespace
}  // namespace netsift
