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
// Hash bits: a key's hash (key_hash.h, keyed by the run's seed, so that
// no one can write addresses that crowd one shard) chooses the shard by
// its top kShardBits bits, 56 to 63, and the home bucket in any table by
// bits 24 to 55.
//
// Passing on: the counts are grouped by shard, one of kShards chosen by the
// word's hash (so skewed input spreads as evenly as uniform), and each
// group is appended under its shard's mutex (the shards another thread
// holds last) to the shard's pending counts: a word of key and count for
// counts up to 15, a pair beside for more. A shard keeps its counts sorted
// by key, 10 bytes a distinct entry (the word, marked where the count
// passed 16 bits, and the count's lower 16 bits; the upper parts in a small
// map of the shard's, at most one entry in 65,536 has one), so counts go
// up to 2^64 - 1. Once its pending counts reach its sorted ones in number
// (or a quarter of kLocalKeys), the thread that added the last takes them
// out, radix sorts them (radix_sort.h) and merges them into the sorted ones
// in one pass, repeats summed, outside the mutex, while other threads pend
// new counts: a distinct entry is copied about twice in all, and memory
// stays within about 10 to 18 bytes a distinct entry plus a few lots. The
// merge writes into arrays of the thread's scratch, which then become the
// shard's, and the shard's old ones the thread's scratch (cut to size where
// they have much more room than they hold), so merges mostly reuse pages
// already touched rather than map, fault in and unmap arrays of their own. A merge
// whose counts were mostly repeats of keys the shard holds turns the shard
// to hashing: its counts move into a KeyTable, which sums what comes from
// then on in place, until after as many counts as it holds keys most of
// them were new keys, when it is sorted back (a key that finds no room
// there has the table place its keys again with a new salt,
// KeyTable::insertSpreading()). Which way a shard goes is up
// to what arrives there; nothing depends on the order the entries came in.
// Texts with no key in the mode (never from the scanner) are counted in a
// plain map of strings under a mutex of their own.
//
// forEachSorted(): the threads' tables are passed on, every shard's
// pending counts merged and every hashing shard sorted (on the Workers of
// parallel.h); the sorted shards are then cut into ranges of about
// kRangeSize words between splitters sampled from all of them (every shard
// holds a fair sample of the words, as the hash chose them, so each samples
// its own staggered quantiles), and each range is gathered from every shard
// and sorted, one range a thread, a round of ranges at a time, and handed
// out in order; forEachSortedRun() has the threads write the ranges' lines
// too, a repeated line as often as it was counted while the range's
// repeats fit in 1 MiB (the rest are written as the range goes out).
// Memory stays within what the shards hold, plus scratch for each thread
// of its range (about 32 bytes a word of it, and that 1 MiB for -s).
//
// Running out of memory throws std::bad_alloc (add(): the entries of its
// batch are then counted in part).
//
// The code: entry_counts.cc holds the threads' tables and their passing on
// (add(), flush()) and the settling of it all; entry_counts_shards.cc the
// shards' merges and their turns to hashing and back; entry_counts_sorted.cc
// the sorted end (forEachSorted(), forEachSortedRun()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/large_array.h"
#include "extract/scan/scanner.h"
#include "extract/sets/key_hash.h"
#include "extract/sets/key_table.h"

namespace netsift {

class Workers;

class EntryCounts {
 public:
  static constexpr unsigned kShardBits = 8;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  static constexpr std::size_t kRangeSize = std::size_t{1} << 15;

  // The distinct keys a thread's table holds before it passes them on.
  static constexpr std::size_t kLocalKeys = 12288;

  // Keys are hashed by `hash`. forEachSorted() runs on `threads` threads;
  // 0 lets parallel.h decide from the number of distinct entries.
  // `localKeys` other than the default is for tests, to pass keys on after
  // a few.
  EntryCounts(Mode mode, const KeyHash& hash, std::size_t threads = 0,
              std::size_t localKeys = kLocalKeys);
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
  // The inserts that found no room within a table's bound (not during
  // add()): each made its table pass its keys on, or place them again.
  std::size_t overflows() const;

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
    std::uint64_t key;  // marks cleared
    std::uint64_t count;
  };
  struct CarriedHash {
    KeyHash hash;
    std::size_t operator()(std::uint64_t key) const { return hash(key); }
  };
  using CarriedCounts = std::unordered_map<std::uint64_t, std::uint64_t, CarriedHash>;
  struct alignas(64) Shard {
    explicit Shard(const KeyHash& hash) : carried(0, CarriedHash{hash}), table(true, hash) {}
    std::mutex mutex;
    // The counts so far, in key order: the keys (marked where the count
    // carried) and their counts' lower 16 bits.
    LargeArray<std::uint64_t> sortedKeys;
    LargeArray<std::uint16_t> sortedCounts;
    std::size_t sorted = 0;
    std::size_t sortedRoom = 0;  // what the two arrays have room for
    // The counts' upper parts, for the keys marked.
    CarriedCounts carried;
    // Counts passed on from the threads' tables, not yet merged in: words
    // of key and count (1 to 15), and larger counts.
    std::vector<std::uint64_t> pending;
    std::vector<Counted> pendingLarge;
    // Or, while the counts that come are mostly repeats: all of them in a
    // table, nothing sorted nor pending; the counts added and the keys new
    // to it since it last looked.
    bool hashing = false;
    bool compacting = false;  // a thread merges the pending counts taken out
    KeyTable table;
    std::size_t windowCounts = 0;
    std::size_t windowNew = 0;
  };
  // A thread's table of counts, and its scratch for passing them on.
  struct Local;

  // What compact() works in: the pending words' sort, and two merges.
  struct Scratch {
    std::vector<std::uint64_t> words;
    LargeArray<std::uint64_t> keys[2];
    LargeArray<std::uint16_t> counts[2];
    std::size_t room[2] = {0, 0};
    std::vector<Counted> items;  // toSorted()
    // A shard's pending counts, taken out to be merged.
    std::vector<std::uint64_t> pending;
    std::vector<Counted> pendingLarge;
  };
  // Sorts `pending` and `large` and merges them into the shard's sorted
  // counts, leaving them empty; with `lock` (held), lets it go meanwhile.
  static void compact(Shard& shard, std::vector<std::uint64_t>& pending,
                      std::vector<Counted>& large, Scratch& scratch,
                      std::unique_lock<std::mutex>* lock);
  static void reserveRoom(Scratch& scratch, std::size_t which, std::size_t n);
  // Adds `count` to `key` in the shard's table.
  static void addCount(Shard& shard, std::uint64_t key, std::uint64_t hash, std::uint64_t count);
  // Adds the counts of words[0..n) and large[0..largeCount) to the shard's table.
  void countInTable(Shard& shard, const std::uint64_t* words, std::size_t n, const Counted* large,
                    std::size_t largeCount) const;
  // Moves the shard's sorted counts into its table, or back.
  void toHashing(Shard& shard) const;
  static void toSorted(Shard& shard, Scratch& scratch);
  // Appends words[0..n) and large[0..largeCount) to the shard's pending
  // counts, merging those in first where they would pass their limit.
  void passOn(Shard& shard, std::unique_lock<std::mutex>& lock, const std::uint64_t* words,
              std::size_t n, const Counted* large, std::size_t largeCount, Scratch& scratch) const;
  // Counts n keys, hashes beside them, in `local`.
  void countLocally(Local& local, const std::uint64_t* keys, const std::uint64_t* hashes,
                    std::size_t n);
  // Passes the counts of `local` on to the shards and empties it, in
  // steps: counts the words and large counts each shard gets, groups them
  // by shard in the local's arrays, and passes each group on.
  void flush(Local& local);
  struct ShardGroups;
  void countPerShard(Local& local, ShardGroups& groups) const;
  void groupByShard(Local& local, const ShardGroups& groups) const;
  void passOnGroups(Local& local, const ShardGroups& groups);
  // Empties the table of `local` and what it passes on besides.
  static void emptyLocal(Local& local);
  // Flushes every thread's table and settles every shard.
  // On `workers`, or on a pool of its own.
  void settleAll(Workers* workers = nullptr);
  // The counts held, pending or sorted: what the end works through.
  std::size_t held() const;
  Local& takeLocal();
  void giveBack(Local& local);
  // A thread's scratch: sorted counts, and for printed lines their texts
  // (then each key is the offset after its line).
  struct Lane {
    LargeArray<Counted> items;
    std::size_t itemRoom = 0;
    std::size_t size = 0;
    LargeArray<char> text;
    std::size_t textRoom = 0;
  };
  // Range r of the sorted shards, sorted, into `lane`.
  // With `repeats`, repeated lines as often as counted, within a budget.
  void gatherRange(const std::vector<std::size_t>& bounds, std::size_t r, bool lines, bool repeats,
                   Lane& lane) const;
  // Sorts the shards and calls take(lane) for each range in order.
  void visitSorted(bool lines, bool repeats, const std::function<void(const Lane&)>& take);
  // The ranges' bounds: bounds[r * kShards + s] is where range r starts in shard s.
  std::vector<std::size_t> rangeBounds(std::size_t ranges) const;

  Mode mode_;
  KeyHash hash_;
  std::size_t threads_;
  std::size_t localKeys_;
  std::size_t minPending_;
  std::deque<Shard> shards_;                    // kShards of them
  std::atomic<std::size_t> localOverflows_{0};  // threads' tables passed on for crowding
  std::mutex localsMutex_;
  std::vector<std::unique_ptr<Local>> locals_;
  std::vector<Local*> freeLocals_;
  std::mutex othersMutex_;
  std::map<std::string, std::uint64_t, std::less<>> others_;  // texts without a key
};

}  // namespace netsift
