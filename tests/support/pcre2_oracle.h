// The addresses the scanner must find, found another way: PCRE2 running the
// address patterns of extract/scan/address_patterns.h as written, on bytes
// (no UTF or UCP, so `\d` is an ASCII digit only), with its leftmost-first
// backtracking, each search resuming right after the previous match.
//
//   const Pcre2Oracle oracle(kIpv4Pattern);
//   oracle.findAll("a 10.0.0.256 b") == {"10.0.0.25"}
//
// Slow but obviously right: what the unit test, the fuzzer and the stress
// suite (through the pcre2find program) hold the scanner against. Any PCRE2
// failure throws std::runtime_error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/scan/address_patterns.h"

namespace netsift::testing {

class Pcre2Oracle {
 public:
  // `pattern` is kIpv4Pattern or kMacPattern.
  explicit Pcre2Oracle(std::string_view pattern);
  ~Pcre2Oracle();
  Pcre2Oracle(const Pcre2Oracle&) = delete;
  Pcre2Oracle& operator=(const Pcre2Oracle&) = delete;

  // Calls `onMatch` with every match in `bytes`, in order.
  void forEachMatch(std::string_view bytes,
                    const std::function<void(std::string_view)>& onMatch) const;
  // Every match in `bytes`, in order.
  std::vector<std::string> findAll(std::string_view bytes) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace netsift::testing
