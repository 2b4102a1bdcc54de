// How often each distinct entry occurs, counted as batches of lines arrive
// from any number of threads at once; afterwards the distinct entries in
// ascending byte-wise order with their counts: what -s prints.
//
//   EntryCounts counts(Mode::kIpv4, KeyHash(drawHashSeed()));
//   counts.add("10.0.0.2\n10.0.0.1\n");     // from any thread
//   counts.add("10.0.0.2\n");               // at the same time
//   counts.forEachSorted([](std::string_view text, std::uint64_t n) { ... });
//   // ("10.0.0.1", 1), ("10.0.0.2", 2)
// or, as -s prints them, forEachSortedRun() hands out "10.0.0.1\n10.0.0.2\n"
// and "10.0.0.2\n" (runs of lines, each text as often as it was counted).
//
// A batch is a run of lines: entry texts each followed by '\n', back to
// back. Entries compare as exact byte strings, ordered byte-wise (a
// shorter text before any it is a prefix of).
//
// Layout: an address's text is one word (entry_key.h) that orders as the
// text does. add() makes the words of its batch and counts them in a table
// of the calling thread's own (a KeyTable of kLocalKeys keys with 16-bit
// counts, key_table.h, about 180 KiB: it stays in the core's cache), taken
// from a pool for the call and kept from call to call, so that a repeated
// entry costs a lookup in cache and no thread writes where another does. A
// table that, once full, had summed few repeats (more than three keys in
// four counted once), or in which an insert found no room within
// KeyTable::kMaxProbeBuckets buckets (keys that crowd one stretch of it),
// is left out for the next few lots of kLocalKeys words, which pass on as
// they come, and then tried again.
//
// Passing on: a table's counts go out as one lot (a word of key and count
// for counts up to 15, a pair for more), handed to the current round under
// one lock. Once a round holds its words (a million, or a quarter of the
// keys the ranges are cut for once that is more, so that what a round does
// for each range stays a small share of its work whatever the number of
// keys), the thread that handed in the last settles it in bulk phases on
// the worker pool (parallel.h),
// while the other threads go on counting into the next round (and wait
// only if that one fills before the settling ends):
//   1. each word's range is found (ranges of keys, in key order, between
//      splitters; a table of 16 bits narrows the search: those after the
//      bits the ranges' lows share, so that keys sharing their first
//      bytes spread over it as others do);
//   2. a range that would take many more words than Tuning::rangeKeys is split
//      first, at splitters sampled from the words that come to it and
//      from what it holds: the ranges follow the keys seen, never fixed
//      from the first round (on a sweep of addresses most keys share
//      their first bytes);
//   3. the words are scattered to their ranges, appended to each range's
//      unsorted words;
//   4. each range whose unsorted words reach its sorted counts in number
//      (and a quarter of Tuning::rangeKeys) sorts them (radix_sort.h) and merges
//      them into its sorted counts, repeats summed, one range a thread in
//      its cache; a range then holding more than twice Tuning::rangeKeys
//      distinct keys is split into ranges of Tuning::rangeKeys.
// So a distinct entry is sorted once and merged a few times, and a range's
// counts are final once the input ends: the sorted end only merges what
// the last round brought and hands the ranges out in order, formatted on
// all threads. Memory: 16 bytes a distinct entry (key and count, arrays
// cut to size), the unsorted words (at most about as many again), two
// rounds of words and the threads' tables; the ranges', lots' and lanes'
// arrays come from the counts' own heap (array_heap.h), which gives its
// pages back on all threads once the sorted end has handed the ranges out. No input can
// crowd anything: the ranges are sorted arrays, split by count, and the
// threads' tables are keyed by the run's seed (key_hash.h).
// Texts with no key in the mode (never from the scanner) are counted in a
// plain map of strings under a mutex of their own.
//
// forEachSorted(): the threads' tables are passed on, the last round
// settled and every range's words merged; the ranges are handed out in
// order, a round of them at a time; forEachSortedRun() has the threads
// write the ranges' lines too, a repeated line as often as it was counted
// while the range's repeats fit in 1 MiB (the rest are written as the
// range goes out). Memory then stays within what the ranges hold, plus
// each thread's text of a range.
//
// Running out of memory throws std::bad_alloc (add(): the entries of its
// batch are then counted in part, and the counts are only fit to be let
// go).
//
// The code: entry_counts.cc holds the threads' tables and their passing on
// (add(), flush()); entry_counts_ranges.cc the rounds' settling in ranges;
// entry_counts_sorted.cc the sorted end (forEachSorted(),
// forEachSortedRun()).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/array_heap.h"
#include "base/large_array.h"
#include "extract/scan/scanner.h"
#include "extract/sets/key_hash.h"
#include "extract/sets/key_table.h"

namespace netsift {

class Workers;

// How EntryCounts cuts its work; other than the defaults, for tests to
// drive its paths on few keys.
struct EntryCountsTuning {
  // The distinct keys a thread's table holds before it passes them on.
  std::size_t localKeys = 12288;
  // The words of a round, at least (more once the ranges hold many keys:
  // a quarter of the keys they are cut for).
  std::size_t roundWords = std::size_t{1} << 20;
  // A range of keys is split when it holds more than twice this many
  // distinct keys, or would take many more words than this in a round.
  std::size_t rangeKeys = std::size_t{1} << 15;
};

class EntryCounts {
 public:
  using Tuning = EntryCountsTuning;
  static constexpr std::size_t kLocalKeys = Tuning{}.localKeys;

  // Keys are hashed by `hash`. The rounds and forEachSorted() run on
  // `threads` threads; 0 lets parallel.h decide.
  EntryCounts(Mode mode, const KeyHash& hash, std::size_t threads = 0, const Tuning& tuning = {});
  EntryCounts(const EntryCounts&) = delete;
  EntryCounts& operator=(const EntryCounts&) = delete;
  ~EntryCounts();

  // Counts every entry of `lines`. Any number of threads may add at once.
  void add(std::string_view lines);

  // The distinct entries counted so far (not during add(); it first
  // counts in what the threads' tables hold).
  std::size_t size();
  // The bytes the counts hold (not during add(); the same).
  std::size_t bytes();
  // The inserts that found no room within a thread's table's bound: each
  // made its table pass its keys on.
  std::size_t overflows() const;
  // The ranges the keys are cut into (not during add(); the same).
  std::size_t ranges();

  // Calls emit(text, count) for each distinct entry, in ascending order,
  // on the calling thread. Call it once, after the last add(): it lets the
  // counts go as it goes, and leaves the object empty.
  void forEachSorted(const std::function<void(std::string_view, std::uint64_t)>& emit);
  // The same as printed lines: emit(run) with runs of lines, each distinct
  // text and a line break, as many times as it was counted (with `once`,
  // one time: -s -u), in order; the lines are made on all threads. Call
  // once, as forEachSorted().
  void forEachSortedRun(const std::function<void(std::string_view)>& emit, bool once = false);

 private:
  struct Counted {
    std::uint64_t key;
    std::uint64_t count;
  };
  // Counts passed on together: words of key and count (1 to 15), and
  // larger counts.
  struct Lot {
    // Its words' room from `heap`, where the ranges' arrays may take it
    // once the lot is let go.
    explicit Lot(ArrayHeap* heap) : words(ArrayHeapAllocator<std::uint64_t>(heap)) {}
    ArrayHeapVector<std::uint64_t> words;
    std::vector<Counted> large;
  };
  // Arrays from the counts' heap (heap_), not zeroed; words are cut to
  // size in place.
  template <typename T>
  struct FreeFromHeap {
    FreeFromHeap() noexcept : heap(nullptr) {}
    explicit FreeFromHeap(ArrayHeap* from) noexcept : heap(from) {}
    ArrayHeap* heap;
    void operator()(T* p) const noexcept { heap->free(p); }
  };
  using Words = std::unique_ptr<std::uint64_t[], FreeFromHeap<std::uint64_t>>;
  using Chars = std::unique_ptr<char[], FreeFromHeap<char>>;
  Chars allocateChars(std::size_t n);
  Words allocateWords(std::size_t n);
  void cutWords(Words& words, std::size_t n);
  // The counts of the keys from `low` up to the next range's low.
  struct Range {
    // Its unsorted words' room from `heap`.
    explicit Range(ArrayHeap* heap, std::uint64_t from = 0)
        : low(from), words(ArrayHeapAllocator<std::uint64_t>(heap)) {}
    std::uint64_t low;
    // The distinct keys, ascending, each with its count in its low bits
    // (1 to 15), or 0 there and the count in `heavy`, in the same order.
    Words sorted;
    std::size_t sortedSize = 0;
    std::vector<Counted> heavy;
    // Not yet merged, in no order.
    ArrayHeapVector<std::uint64_t> words;
    std::vector<Counted> large;
  };
  // A thread's table of counts.
  struct Local;
  // What a settling round works in.
  struct Settle;

  // Counts n keys, hashes beside them, in `local`.
  void countLocally(Local& local, const std::uint64_t* keys, const std::uint64_t* hashes,
                    std::size_t n);
  // Passes the counts of `local` on as one lot and empties it.
  void flush(Local& local);
  // Moves the counts of `local` into `lot`.
  static void fillLot(Local& local, Lot& lot);
  static void emptyLocal(Local& local);
  // Adds `lot` to the round, and settles the round if it is full.
  void handIn(Lot& lot);
  // Takes `lots` into the ranges; with `last`, merges every range's words.
  void settle(std::vector<Lot>& lots, bool last);
  // The phases of settle().
  void routeLots(Settle& settle);
  bool splitBusyRanges(Settle& settle);
  // Appends to `out` the ranges `range` is cut into at `splitters`
  // (ascending, above its low).
  void cutAt(Range& range, const std::vector<std::uint64_t>& splitters, std::vector<Range>& out);
  void scatterLots(Settle& settle);
  void mergeRanges(bool last);
  // Rebuilds lows_ and the table of the ranges' top bits from the ranges.
  void indexRanges();
  std::uint32_t rangeOf(std::uint64_t word) const;
  // Sorts the range's words and merges them into its sorted counts; a
  // range then holding more than twice `rangeKeys` keys is cut into
  // `pieces` of about `rangeKeys` (left empty if it is not).
  void mergeRange(Range& range, std::size_t rangeKeys, std::vector<Range>& pieces);
  void cutRange(Range& range, Words merged, std::size_t size, std::vector<Counted> heavy,
                std::size_t rangeKeys, std::vector<Range>& pieces);
  // Flushes every thread's table and settles everything held.
  void settleAll();
  Local& takeLocal();
  void giveBack(Local& local);
  // A thread's text of a range's lines, and what they go out as, in
  // order: text[from, to) once, or, where `repeats` is not 0, the one line
  // text[from, to) that many times.
  struct LanePiece {
    std::size_t from;
    std::size_t to;
    std::uint64_t repeats;
  };
  struct Lane {
    Chars text;
    std::size_t textRoom = 0;
    std::vector<LanePiece> pieces;
  };
  void writeRange(const Range& range, bool repeats, Lane& lane);
  // Settles everything and calls take(range, lane) for each range in order.
  void visitSorted(bool lines, bool repeats,
                   const std::function<void(const Range&, const Lane&)>& take);

  Mode mode_;
  KeyHash hash_;
  std::size_t threads_;
  Tuning tuning_;
  // What the ranges' sorted counts, unsorted words and sorts' scratch, the
  // lots' words and the lanes' text take their memory from: before them,
  // so that it goes after them.
  ArrayHeap heap_;
  std::unique_ptr<Workers> workers_;            // made by the first round that settles
  std::atomic<std::size_t> localOverflows_{0};  // threads' tables passed on for crowding
  std::mutex localsMutex_;
  std::vector<std::unique_ptr<Local>> locals_;
  std::vector<Local*> freeLocals_;
  // The round being filled.
  std::mutex roundMutex_;
  std::condition_variable roundRoom_;  // a settling ended
  std::vector<Lot> round_;
  std::size_t roundWords_ = 0;
  std::size_t roundCap_ = 0;  // the words that fill a round
  bool settling_ = false;
  std::vector<Lot> spareLots_;  // emptied lots, their room kept
  // The ranges, in key order; the first starts at 0. Changed by the
  // settling round alone.
  std::vector<Range> ranges_;
  std::vector<std::uint64_t> lows_;      // each range's low, for the search
  unsigned indexShift_ = 0;              // the bits shared before the table's
  std::vector<std::uint32_t> topIndex_;  // the range of each 16-bit top's first key
  std::mutex othersMutex_;
  std::map<std::string, std::uint64_t, std::less<>> others_;  // texts without a key
};

}  // namespace netsift
