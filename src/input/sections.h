// Internal to src/input: other modules use input.h and write_fd.h.
//
// Reading one regular file in sections, on several threads at once.
//
// planSections() chooses where the sections start: the first at `from`, each
// later one right after a cut byte (`isCut`, the consumer's cut rule) found within
// ReadTuning::cutWindow bytes of a nominal offset, from + k * sectionSize.
// Where the window holds no cut byte, the section before simply goes on into
// the next, so a file with no cut byte anywhere is one section and is read in
// order. Because a section starts right after a cut byte, a consumer that
// starts afresh there gives what one consumer fed the whole file would.
//
//   cut rule: any byte but digits and '.'; sectionSize 7, cutWindow 4
//   "1.2.3.4 55.66.77.88 9.9.9.9" -> starts 0 and 8: the window at 7 begins
//   with the space, a cut; those at 14 ("77.8") and 21 (".9.9") hold none.
//
// readSections() reads the sections with pread(), each into a consumer of its
// own (BlockConsumer::section()), on up to ReadTuning::threads threads, and
// then joins them into `consumer` in file order. The file may change while it
// is read: every section but the last stops at the next one's start, or
// earlier if the file ends there, and then no later section is joined; the
// last reads on to the end of the file, however far that has moved. So the
// bytes joined are always a prefix of the file, as a read in order gives.
// The read position of `fd` is not used or moved.
//
// Threads that cannot be started leave their sections to the others (at
// least the calling thread reads). If memory runs out while the sections are
// read (std::bad_alloc from a consumer or a buffer), what they hold is let
// go and the file is read in one pass instead, into `consumer` itself; if it
// runs out then too, the std::bad_alloc reaches the caller. Any other
// exception from a section's consumer reaches the caller once every thread
// has stopped, with nothing joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/input.h"

namespace netsift {

// Section starts for the bytes of `fd` from offset `from` on, `size` being
// the file's size as last seen. Reads only the windows it searches; a window
// that cannot be read holds no cut.
// Null `isCut`: one section.
std::vector<std::uint64_t> planSections(int fd, std::uint64_t from, std::uint64_t size,
                                        BlockConsumer::CutRule isCut, const ReadTuning& tuning,
                                        const ReadSeams& seams = {});

// Reads the sections that start at `starts` (ascending, at least one), each
// into its consumer in `sections` (as many, from BlockConsumer::section()),
// and joins them into `consumer` in file order, up to the first that met the
// end of the file, and returns 0 with the offset reached in `*end`. If a
// section up to that one failed, returns the errno of the first, in file
// order, that failed, and joins nothing. After running out of memory, as a
// read in order does: 0 and `*end`, or the errno of the failed read, with
// the bytes before it consumed.
int readSections(int fd, const std::vector<std::uint64_t>& starts,
                 std::vector<std::unique_ptr<BlockConsumer>> sections, BlockConsumer& consumer,
                 const ReadTuning& tuning, std::uint64_t* end, const ReadSeams& seams = {});

// The number of threads ReadTuning::threads asks for.
std::size_t sectionThreads(const ReadTuning& tuning);

}  // namespace netsift
