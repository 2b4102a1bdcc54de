// Where input collection meets the system, for tests to put fakes in (the
// seams input.h's collectInput() takes and hands to the readers inside
// src/input). A null member is the real system call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace netsift {

struct ReadSeams {
  // How files are read in pieces: pread(2), or a file that fails or changes at
  // chosen offsets.
  ssize_t (*positionalRead)(int fd, char* to, std::size_t size, std::uint64_t offset) = nullptr;
};

}  // namespace netsift
