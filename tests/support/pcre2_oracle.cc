/*
 * Compiles a pattern once, then walks a byte string from match to match and hands each slice to a
 * callback; findAll is that walk with a copying callback. The compiled code and one match block
 * are reused by every search. Searches are const yet overwrite that block, so one oracle must not
 * run two at once.
 */
#include "support/pcre2_oracle.h"

// Must precede pcre2.h, which uses it to map the unsuffixed names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace netsift::testing {

struct Pcre2Oracle::Compiled {
  Compiled() = default;
  ~Compiled() {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
};

Pcre2Oracle::Pcre2Oracle(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                  &error, &offset, nullptr);
  if (compiled_->code == nullptr) {
    throw std::runtime_error("pcre2_compile failed with error " + std::to_string(error) +
                             " at offset " + std::to_string(offset));
  }
  // Faster where PCRE2 has a JIT; the same matches where it has none.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
  compiled_->data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  if (compiled_->data == nullptr) throw std::runtime_error("pcre2_match_data_create failed");
}

// Defaulted here because unique_ptr needs the complete Compiled to delete it.
Pcre2Oracle::~Pcre2Oracle() = default;

void Pcre2Oracle::forEachMatch(std::string_view bytes,
                               const std::function<void(std::string_view)>& onMatch) const {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(bytes.data());
  PCRE2_SIZE at = 0;
  while (at < bytes.size()) {
    // The whole subject goes in with a start offset, not a suffix, so a lookbehind can still see
    // the bytes before `at`. For the header's example the match spans 2 to 11, and the next search
    // starts at the '6'.
    const int rc =
        pcre2_match(compiled_->code, subject, bytes.size(), at, 0, compiled_->data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return;
    if (rc < 0) throw std::runtime_error("pcre2_match failed with error " + std::to_string(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled_->data);
    // Neither pattern matches empty text; a search that did would never move on.
    if (ovector[1] <= ovector[0]) throw std::runtime_error("pcre2_match gave an empty match");
    // The callback must not search with this oracle: `at` is read from the ovector after it
    // returns.
    onMatch(bytes.substr(ovector[0], ovector[1] - ovector[0]));
    at = ovector[1];
  }
}

std::vector<std::string> Pcre2Oracle::findAll(std::string_view bytes) const {
  std::vector<std::string> matches;
  forEachMatch(bytes, [&](std::string_view match) { matches.emplace_back(match); });
  return matches;
}

}  // namespace netsift::testing
