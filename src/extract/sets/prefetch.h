// The one prefetch helper of the sets' lookups (key_table.h and its users).
#pragma once

namespace netsift {

// Fetches the cache line at p. g++ 12 at -O1 and above drops every
// __builtin_prefetch() of a loop that makes more than one, so on x86-64 the
// instruction is written out.
inline void prefetchLine(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace netsift
