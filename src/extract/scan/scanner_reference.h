// A slow, plainly correct scanner to check the fast one against.
//
// It tries the pattern at every position in turn, exploring the pattern's
// choices in the order a backtracking engine does (alternatives left to
// right, each optional item first taken, then skipped), and resumes after
// each match. It mirrors the pattern texts in scanner.h item by item, takes
// the whole input at once, and costs a few hundred steps per byte at worst.
#pragma once

#include <string_view>
#include <vector>

namespace netsift {

std::vector<std::string_view> referenceFindAddresses(std::string_view bytes, bool mac);

}  // namespace netsift
