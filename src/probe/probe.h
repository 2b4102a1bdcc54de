// Network probes: keeps the entries that answer one probe (-p) and resolves
// each entry to a line of extra information (-r), by running the system's
// ping, arping and host programs found on PATH.
//
//   reachability, IPv4: ping -c 1 -w 1 ENTRY                 (exit 0 = answers)
//   reachability, MAC:  arping -c 1 -w 5000000 ENTRY
//   resolution, IPv4:   host ENTRY      -> "ENTRY  NAME" or "ENTRY" (NAME as
//                       host_name.h reads it)
//   resolution, MAC:    arping -q -c 1 -w 5000000 ENTRY, and if that succeeds
//                       arping -c 1 ENTRY -> its combined output unchanged,
//                       otherwise "ENTRY\n"
//
// Every entry is probed, repeats included, concurrently: as if all at once,
// with as many programs running at a time as the system's limits allow (see
// process_runner.h and run_limits.h). Failures of the programs are never
// reported; they give the fallback results above.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/entry_list.h"

namespace netsift {

// The entries whose probe succeeded, in the order of `entries`, however the
// probes finish.
EntryList filterPingable(const EntryList& entries, bool mac);

// One probe of one entry; true if it succeeded.
bool isPingable(std::string_view entry, bool mac);

// Slot i holds the result text of entries[i]. IPv4 results carry no line
// break; MAC results carry their own.
std::vector<std::string> resolveEntries(const EntryList& entries, bool mac);

}  // namespace netsift
