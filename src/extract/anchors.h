// Anchors: the bytes at which an address can have its first separator.
//
// Every IPv4 address has its first full stop one to three bytes after its
// start, with a digit on either side; every MAC address has its first
// separator (":" or "-" after two hex digits, "." after four) with a hex digit
// on either side. The scanner looks for these bytes 64 at a time and tries to
// match only around them, so text without such bytes is skipped at the speed
// of a few vector instructions per 16 bytes.
//
// Each function looks at the 64 bytes p[0..63] and sets bit i of its result
// when p[i] is such an anchor. It reads p[-1] through p[64], so the caller
// pads the ends of its input. The bits are a necessary condition only: the
// scanner still matches the address in full.
//
// The build picks the implementation for the target (SSE2 or portable); the
// portable one is always there, as the reference the others are tested
// against.
#pragma once

#include <cstdint>

namespace netsift {

inline constexpr unsigned kAnchorBlock = 64;

// p[i] is "." with digits at p[i-1] and p[i+1].
std::uint64_t ipv4Anchors(const char* p);
// p[i] is ":", "-" or "." with hex digits at p[i-1] and p[i+1].
std::uint64_t macAnchors(const char* p);

std::uint64_t ipv4AnchorsPortable(const char* p);
std::uint64_t macAnchorsPortable(const char* p);

}  // namespace netsift
