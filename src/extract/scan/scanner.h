// Address extraction: finds every IPv4 or MAC address in a run of bytes.
//
// The results are exactly those of these two patterns under leftmost-first
// (backtracking-order) matching, searched from the start, resuming right after
// each match, so matches never overlap:
//
//   IPv4: (((25[0-5])|(2[0-4][0-9])|([0-1]?\d?\d))\.){3}((25[0-5])|(2[0-4][0-9])|([0-1]?\d?\d))
//   MAC:  (([a-fA-F0-9]{2}[:-]){5}[a-fA-F0-9]{2})|([a-fA-F0-9]{4}\.[a-fA-F0-9]{4}\.[a-fA-F0-9]{4})
//
// extract/scan/address_patterns.h holds the two texts as constants.
//
// `\d` is an ASCII digit only. There are no boundary conditions, so addresses
// are found inside longer runs: "10.0.0.256" gives "10.0.0.25", "256.1.1.1"
// gives "56.1.1.1", "aaa:bb:cc:dd:ee:ff" gives "aa:bb:cc:dd:ee:ff". Bytes are
// bytes: anything outside ASCII simply fails to match.
//
// Whether an address starts at a position, and where it ends, depends only on
// the kMaxAddressLength bytes from there on. That lets input be scanned block
// by block: scanAddresses() looks only at start positions whose window lies
// inside the block and says where the next block must carry on from.
//
// Cost: linear in the input, no allocation per byte.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/entry_list.h"

namespace netsift {

// No match is longer than this, and none is decided by more bytes.
inline constexpr std::size_t kMaxAddressLength = 17;

// Which addresses a scan finds.
enum class Mode { kIpv4, kMac };
inline Mode modeFor(bool mac) { return mac ? Mode::kMac : Mode::kIpv4; }

// Whether more bytes follow the block handed to scanAddresses().
enum class BlockEnd { kMoreFollows, kInputEnds };

// Appends to `out`, in order, every address that starts in `bytes` at a
// position p with p + kMaxAddressLength <= bytes.size(), or at any position
// when the input ends there. Returns the offset from which the search must
// go on: the caller puts bytes[result..] before the next block (block_scanner.h
// does). With BlockEnd::kInputEnds the result is bytes.size().
std::size_t scanAddresses(std::string_view bytes, Mode mode, BlockEnd end, EntryList& out);

// Every address in `bytes`, which is the whole input.
EntryList findAddresses(std::string_view bytes, Mode mode);

}  // namespace netsift
