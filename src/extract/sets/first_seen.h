// The first occurrence of each entry of a list that arrives in order, batch
// by batch: what -u prints as the input streams.
//
// A batch is a run of lines: entry texts each followed by '\n', back to
// back (as EntryList::forEachRun() gives them), under 4 GiB. keepNew()
// appends to `kept` every line whose entry was not seen in this or an
// earlier batch, in order, and remembers the entry:
//
//   FirstSeen seen(Mode::kIpv4, KeyHash(drawHashSeed()));
//   seen.keepNew("10.0.0.1\n10.0.0.2\n10.0.0.1\n", out);  // out: 10.0.0.1, 10.0.0.2
//   seen.keepNew("10.0.0.2\n10.0.0.3\n", out);            // adds 10.0.0.3
//
// Entries compare as exact byte strings. The set holds keys, not texts: an
// address's text is one word (entry_key.h), kept in one of kShards (1024)
// tables (key_table.h). While the tables together hold under 16 MiB
// they grow by 4 times, and under kQuickGrowthBytes (32 MiB) by 2 times
// (kQuickGrowths, where memory allows them: else by KeyTable::kGrowth),
// which moves each key fewer times on the way to a large set; past that they grow by
// KeyTable::kGrowth, so that beyond those 32 MiB a distinct address costs 10 to 15 bytes, growth
// included: less than 1.5 times the lines kept for any address of 6 bytes or more. The key's hash
// (key_hash.h, keyed by the run's seed) chooses the table by its bits 0 to 9 and, in it, the home
// bucket by its bits 24 to 55. It spreads any input evenly over the tables (addresses of one /16,
// MACs of one vendor alike, and addresses written to crowd one table: without the seed no one can
// know which they are), and so many tables stay small whatever the number of entries: a few hundred
// KiB each at 20 million, so that growing one is a copy within the core's cache, not a pass over a
// large table while others wait. No insert visits more than KeyTable::kMaxProbeBuckets buckets: a
// table whose keys crowd past that places them again with a new salt (KeyTable::insertSpreading()).
// Their arrays come from malloc(), never rounded up to a huge page. Texts with no key in the mode
// (no address, so never from the scanner; any text up to EntryList::kMaxEntryLength bytes is taken)
// go to a plain set of strings, slower and larger.
//
// The work splits in two. prepare() makes the keys of a batch,
// drops the repeats within it (batch_repeats.h), and groups its entries by shard; it only
// reads the mode, so any thread may run it on any batch at any time (the
// threads that read pieces of a file do). keepNew(batches, count, kept) then takes
// prepared batches in order: each shard's entries go into its table in
// batch order, which is all that first occurrences need, so the shards of a
// round with many entries are shared out, in runs of neighbouring shards,
// between `threads` threads (base/parallel.h; the calling one included;
// threads that cannot be started leave their shards to the others). The
// arrays of the tables that must grow are allocated first on the calling
// thread (the process has one heap, and one lock on it), the keys moved
// into them on the shards' threads, and the old arrays freed on the
// calling thread afterwards. The lines whose entries were new are then
// appended in order on the calling thread, found run by run with memchr()
// in the round's flags; keepNew(batches, count, runs) hands out those runs
// as views of the batches' lines instead, copying nothing. keepNew(lines,
// kept) does both, a batch at a time (a long run's batches prepared on the
// threads at once). Each lookup's home bucket is fetched kAhead entries
// early, with the bucket after it (where an insert into a full home goes),
// so that the cache misses of a large set overlap.
//
// Keys that come in order: while every key so far has come above all
// before it (input in text order, as from sort(1), repeats side by side
// included), a key above the last one is new without a lookup, and the
// set holds the keys in that order, in chunks, not in the tables. prepare()
// then leaves a batch whose keys rise in line order (Batch::inLineOrder)
// in that order, its repeats side by side dropped, rather than grouping
// it by shard. The first round with a key below the last one, or a batch
// that does not rise, moves the keys held in order into the tables: they
// are scattered to one list a shard (each chunk freed once scattered), and
// each shard's table, on one thread, grows once to hold its list and takes
// its keys in cache; the batches left in line order are then grouped by
// shard, and from then on every batch is grouped and looked up as above.
// That move costs less than the lookups the keys would have had, and holds
// at most two words a key (list and chunk) while it scatters: what the
// first part of the input shows makes the rest neither slower nor larger.
//
// Running out of memory throws std::bad_alloc. keepNew() of batches is one
// round, and a round is all or nothing: room for every key it may add (the
// arrays of each table that must grow), its flags and its lines in `kept`
// (or its runs) is made before anything changes, and a table that must place
// its keys again with a new salt, which makes arrays of its own, takes
// back what the round added if it cannot, so a throw leaves the set and
// `kept` as they were. keepNew(lines) goes round by round (a round of
// batches at a time): where one throws, `kept` holds the lines of the rounds
// before. And forgetLastRound() takes back what the last round added, for a
// caller whose next step failed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/parallel.h"
#include "base/uninitialized_vector.h"
#include "extract/scan/scanner.h"
#include "extract/sets/key_hash.h"
#include "extract/sets/key_table.h"

namespace netsift {

class FirstSeen {
 public:
  static constexpr unsigned kShardBits = 10;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  static constexpr std::size_t kAhead = 16;
  // Rounds of fewer keys than this (repeats within a batch left out) stay
  // on the calling thread.
  static constexpr std::size_t kMinParallelEntries = std::size_t{1} << 11;
  // After a round of fewer keys, the tables' room to spare is not counted
  // (the round visits only the shards it has keys in), and the next round
  // counts its keys shard by shard again.
  static constexpr std::size_t kMinSpareCount = 256;
  // While all the tables together stay within totalBytes once grown, a
  // table grows by `growth` times (the first step that fits) rather than
  // by KeyTable::kGrowth.
  struct QuickGrowth {
    double growth;
    std::size_t totalBytes;
  };
  static constexpr std::array<QuickGrowth, 2> kQuickGrowths{
      {{4.0, std::size_t{16} << 20}, {2.0, std::size_t{32} << 20}}};
  static constexpr std::size_t kQuickGrowthBytes = kQuickGrowths.back().totalBytes;

  // The keys of one batch of lines, made by prepare().
  struct Batch {
    std::string_view lines;
    std::vector<std::uint32_t> ends;  // the offset after each line's '\n'
    // The entries with a key, grouped by shard: those of shard s are
    // keys[starts[s]..starts[s + 1]), with their places in the batch
    // beside them, in batch order. Their hashes are made again from the
    // keys where they are needed.
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> places;
    std::array<std::uint32_t, kShards + 1> starts{};
    std::uint32_t mostInShard = 0;      // the most entries of one shard
    std::vector<std::uint32_t> others;  // the places of entries without a key
    // The keys and places are in line order instead, each key above the
    // one before (starts and mostInShard are not filled).
    bool inLineOrder = false;
  };

  // Keys are hashed by `hash`. keepNew() of long batches runs on `threads`
  // threads; 0 lets parallel.h decide.
  FirstSeen(Mode mode, const KeyHash& hash, std::size_t threads = 0);
  FirstSeen(const FirstSeen&) = delete;
  FirstSeen& operator=(const FirstSeen&) = delete;

  // Fills `batch` from `lines` (which must outlive it). Only reads the mode.
  void prepare(std::string_view lines, Batch& batch) const;
  // Appends to `kept` the lines of `count` batches in a row whose entries
  // are new, in order, as one round.
  void keepNew(const Batch* batches, std::size_t count, std::string& kept);
  // The same, but appends to `runs` the runs of those lines, as views of
  // the batches' lines: nothing is copied.
  void keepNew(const Batch* batches, std::size_t count, std::vector<std::string_view>& runs) {
    keepRound(batches, count, runs);
  }
  // prepare() and keepNew() on `lines`, cut into batches.
  void keepNew(std::string_view lines, std::string& kept);
  // Takes out of the set every entry the last round added, which must be
  // the last change made: the batches it took must still be there. The
  // lines it appended to `kept` stay there.
  void forgetLastRound();

  // The distinct entries seen so far.
  std::size_t size() const;
  // The bytes the set holds (its tables; the strings of texts without a key
  // roughly).
  std::size_t bytes() const;
  // The inserts that found no room within the tables' bound, and the most
  // buckets a lookup of a key held visits.
  std::size_t overflows() const;
  std::size_t longestProbe() const;

 private:
  static constexpr std::size_t kBatchLines = std::size_t{1} << 16;
  // prepare() makes a batch's keys this many at a time, each step's repeats
  // dropped before the next, so that a preparing thread's scratch holds
  // the keys a batch keeps and one step more, not every line's.
  static constexpr std::size_t kStepKeys = std::size_t{1} << 12;

  // The keys held in order go in chunks of at most this many.
  static constexpr std::size_t kOrderedChunk = kBatchLines;

  // Groups keys[0..n) (hashes[i] the hash of keys[i], places[i] its place)
  // by shard into `batch`, each group in the order given.
  static void groupByShard(const std::uint64_t* keys, const std::uint64_t* hashes,
                           const std::uint32_t* places, std::size_t n, Batch& batch);
  // keepNew() of a round in its two forms: while the keys come in order,
  // and by the tables (once the batches left in line order are grouped).
  void keepRound(const Batch* batches, std::size_t count, std::vector<std::string_view>& runs);
  void keepInOrder(const Batch* batches, std::size_t count, std::vector<std::string_view>& runs);
  void keepInTables(const Batch* batches, std::size_t count, std::vector<std::string_view>& runs);
  // Whether every batch of the round is in line order and starts no lower
  // than the last key held in order.
  bool continuesInOrder(const Batch* batches, std::size_t count) const;
  // Moves the keys held in order into the tables: the chunks' keys first
  // to one list a shard (scatterOrdered()), then each list into its table.
  // Where it throws, the lists not yet moved stay in byShard_ (a table that
  // had begun takes its keys again: those in are found), and the next
  // round moves them.
  void moveOrderedIntoTables();
  void scatterOrdered();
  // The shard of a hash: its low kShardBits bits (the tables take their
  // home buckets from bits 24 to 55, key_table.h).
  static std::size_t shardIndexOf(std::uint64_t hash) {
    return static_cast<std::size_t>(hash) & (kShards - 1);
  }
  // The round's batches, those in line order grouped by shard into
  // regrouped_ (all of them copied there), or `batches` where none is.
  const Batch* groupedRound(const Batch* batches, std::size_t count);
  // The entry text at `place` of `batch` (its line without the break).
  static std::string_view textAt(const Batch& batch, std::uint32_t place);
  // Takes the batch's texts without a key into others_, marking the new
  // ones in added[place].
  void keepOthers(const Batch& batch, unsigned char* added);
  // Appends the runs of the round's lines whose flags are set.
  void appendRuns(const Batch* batches, std::size_t count,
                  std::vector<std::string_view>& runs) const;
  // Makes room for the flags and runs of a round.
  void makeFlagRoom(const Batch* batches, std::size_t count, std::vector<std::string_view>& runs);
  // Takes the entries of `batch` in shards [from, to) into their tables,
  // marking the new ones in added[place]. The tables have room for them.
  void keepInShards(const Batch& batch, std::size_t from, std::size_t to, unsigned char* added);
  // Makes room for the flags and runs of keepInTables(), counts each
  // shard's keys and makes the arrays of the tables that must grow
  // (neither where spareRoom_ shows that none must); changes no entry.
  void makeRoom(const Batch* batches, std::size_t count, std::vector<std::string_view>& runs);
  // Makes the arrays of the tables that cannot take the shardKeys_ of a
  // round of `keyed` keys, and counts spareRoom_ again; the quick growths
  // only with `quick` (makeRoom() tries without where memory is short).
  void makeGrowths(std::size_t keyed, bool quick);
  // Lets the growth arrays left in growths_ go.
  void dropGrowths();

  Mode mode_;
  KeyHash hash_;
  std::vector<KeyTable> shards_;
  // Looked up by view, so that forgetLastRound() makes no string. Not
  // keyed: the scanner's entries all have keys, so no input reaches it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_set<std::string, TextHash, std::equal_to<>> others_;  // texts without a key
  Workers workers_;
  std::vector<std::vector<unsigned char>> added_;  // of the batches being kept, by place
  std::vector<std::size_t> shardKeys_;             // the round's keys in each shard
  std::vector<std::string_view> runs_;             // the runs of keepNew(kept)
  std::vector<KeyTable::Growth> growths_;          // the round's, made by makeRoom()
  std::vector<std::uint32_t> touched_;             // the shards with keys in the round
  std::vector<std::uint32_t> growing_;             // those with a growth in growths_
  std::vector<RetiredArrays> retired_;             // of the tables grown, by part
  std::vector<Batch> scratch_;                     // keepNew(lines)'s batches
  // The keys every table can still take without growing, at least: a
  // round whose batches' mostInShard add up to no more leaves the tables as
  // they are, without counting their keys shard by shard.
  std::size_t spareRoom_ = 0;
  bool allStarted_ = false;             // every table has had its first buckets
  const Batch* lastBatches_ = nullptr;  // the last round, for forgetLastRound()
  std::size_t lastCount_ = 0;
  bool lastInOrder_ = false;  // the last round's keys went to ordered_
  // Every key so far came above all before it: they are in ordered_, and
  // the tables are empty. Read by prepare() on any thread.
  std::atomic<bool> inOrder_{true};
  std::vector<std::vector<std::uint64_t>> ordered_;  // chunks, in order
  std::size_t orderedKeys_ = 0;                      // the keys in them
  std::vector<Batch> regrouped_;                     // of groupedRound()
  // The keys held in order, moving into the tables: one list a shard.
  std::vector<UninitializedVector<std::uint64_t>> byShard_;
};

}  // namespace netsift
