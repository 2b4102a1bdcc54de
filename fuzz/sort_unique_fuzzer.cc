// Fuzzes sortEntries() and unique() against std::sort and a first-occurrence
// filter over std::string copies of the entries.
//
// Input: byte 0 says how often the list is repeated (1 to 64 times, so that
// buckets grow past the sizes where the sort changes method and texts
// repeat), byte 1 bit 0 maps every byte into the characters addresses are
// made of and cuts entries to 17 bytes (the lists the program really sorts),
// bit 1 instead into the bytes of packed keys ('.' to '<', as IPv4
// addresses are) and cuts entries to 16 bytes, one more than packs; bits 2
// and 3 pick the threads the operations are cut for (1, 2, 3 or 7), bit 4
// the fewest entries a thread takes (1 or 100), so that short lists go
// through the paths of several threads, their splits and merges; the rest
// is the entries, one a line, empty lines skipped, each cut to
// EntryList::kMaxEntryLength bytes. Checked:
//   - sortEntries() gives the entries in ascending byte-wise order;
//   - unique() of the list keeps first occurrences in order;
//   - unique() of the sorted list is the sorted distinct entries (-s -u).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/entry_list.h"
#include "escaped.h"
#include "extract/sort_unique.h"
#include "support/entry_texts.h"

namespace {

using netsift::testing::listOf;
using netsift::testing::Texts;
using netsift::testing::textsOf;

[[noreturn]] void mismatch(const char* what, const netsift::ThreadTuning& tuning,
                           const Texts& input, const Texts& want, const Texts& got) {
  std::fprintf(stderr, "%s differs (%zu entries, cut for %zu threads of at least %zu)\n", what,
               input.size(), tuning.threads, tuning.minItemsPerThread);
  const auto show = [](const char* label, const Texts& t) {
    std::fprintf(stderr, "%s (%zu):", label, t.size());
    for (std::size_t i = 0; i < t.size() && i < 200; ++i) {
      std::fprintf(stderr, " \"%s\"", escaped(t[i]).c_str());
    }
    std::fprintf(stderr, t.size() > 200 ? " ...\n" : "\n");
  };
  show("input", input);
  show("expected", want);
  show("got", got);
  // The first place where they part.
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::fprintf(stderr, "first difference at %zu\n", i);
  std::abort();
}

Texts firstOccurrences(const Texts& in) {
  Texts out;
  std::unordered_set<std::string> seen;
  for (const std::string& t : in) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t repeats = 1 + data[0] % 64;
  static constexpr std::string_view kAddressBytes = "0123456789.abcdefABCDEF:-";
  static constexpr std::string_view kPackedBytes = "./0123456789:;<";
  std::string_view alphabet;
  std::size_t maxLength = netsift::EntryList::kMaxEntryLength;
  static constexpr std::size_t kThreads[] = {1, 2, 3, 7};
  const netsift::ThreadTuning tuning{kThreads[(data[1] >> 2) & 3],
                                     (data[1] & 16) != 0 ? std::size_t{100} : std::size_t{1}};
  if ((data[1] & 2) != 0) {
    alphabet = kPackedBytes;
    maxLength = 16;
  } else if ((data[1] & 1) != 0) {
    alphabet = kAddressBytes;
    maxLength = 17;
  }

  Texts entries;
  std::string current;
  const auto finish = [&] {
    if (!current.empty()) entries.push_back(current.substr(0, maxLength));
    current.clear();
  };
  for (std::size_t i = 2; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      finish();
    } else {
      current += alphabet.empty() ? c : alphabet[data[i] % alphabet.size()];
    }
  }
  finish();
  Texts input;
  for (std::size_t r = 0; r < repeats; ++r)
    input.insert(input.end(), entries.begin(), entries.end());

  Texts sorted = input;
  std::sort(sorted.begin(), sorted.end());

  netsift::EntryList list = listOf(input);
  netsift::sortEntries(list, tuning);
  const Texts gotSorted = textsOf(list);
  if (gotSorted != sorted) mismatch("sortEntries", tuning, input, sorted, gotSorted);

  const Texts gotSortedUnique = textsOf(netsift::unique(std::move(list), tuning));
  Texts sortedUnique = sorted;
  sortedUnique.erase(std::unique(sortedUnique.begin(), sortedUnique.end()), sortedUnique.end());
  if (gotSortedUnique != sortedUnique) {
    mismatch("unique of the sorted list", tuning, input, sortedUnique, gotSortedUnique);
  }

  const Texts gotUnique = textsOf(netsift::unique(listOf(input), tuning));
  const Texts want = firstOccurrences(input);
  if (gotUnique != want) mismatch("unique", tuning, input, want, gotUnique);
  return 0;
}
