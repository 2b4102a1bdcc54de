// The first occurrence of each entry of a list that arrives in order, batch
// by batch: what -u prints as the input streams.
//
// A batch is a run of lines: entry texts each followed by '\n', back to
// back (as EntryList::forEachRun() gives them). keepNew() appends to `kept`
// every line whose entry was not seen in this or an earlier batch, in
// order, and remembers the entry:
//
//   FirstSeen seen(Mode::kIpv4);
//   seen.keepNew("10.0.0.1\n10.0.0.2\n10.0.0.1\n", out);  // out: 10.0.0.1, 10.0.0.2
//   seen.keepNew("10.0.0.2\n10.0.0.3\n", out);            // adds 10.0.0.3
//
// Entries compare as exact byte strings. The set holds keys, not texts: an
// address's text is one word (entry_key.h), kept in one of kShards tables
// (key_table.h) chosen by the key's hash, so it costs 10 to 15 bytes a
// distinct address, growth included: less than 1.5 times the lines kept for
// any address of 6 bytes or more. Texts with no key in the mode (no
// address, so never from the scanner; any text up to
// EntryList::kMaxEntryLength bytes is taken) go to a plain set of strings,
// slower and larger.
//
// The work splits in two for callers with threads to spare: prepare()
// makes the keys and hashes of a batch and only reads the mode, so any
// thread may run it on any batch at any time; keepNew(batch, kept) then
// takes prepared batches in order on one thread. keepNew(lines, kept) does
// both, piece by piece. Each lookup's slot is fetched kAhead entries early,
// so that the cache misses of a large set overlap.
//
// Running out of memory throws std::bad_alloc; the set then still holds
// every entry it reported as new, and `kept` every line it appended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "extract/key_table.h"
#include "extract/scanner.h"

namespace netsift {

class FirstSeen {
 public:
  static constexpr unsigned kShardBits = 8;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  static constexpr std::size_t kAhead = 16;

  // The keys of one batch of lines, made by prepare().
  struct Batch {
    std::string_view lines;
    std::vector<std::uint64_t> keys;    // kNoEntryKey for a text without one
    std::vector<std::uint64_t> hashes;  // hashKey() of each key
    std::vector<std::uint32_t> ends;    // the offset after each line's '\n'
  };

  explicit FirstSeen(Mode mode);
  FirstSeen(const FirstSeen&) = delete;
  FirstSeen& operator=(const FirstSeen&) = delete;

  // Fills `batch` from `lines` (which must outlive it). Only reads the mode.
  void prepare(std::string_view lines, Batch& batch) const;
  // Appends to `kept` the lines of `batch` whose entries are new, in order.
  void keepNew(const Batch& batch, std::string& kept);
  // prepare() and keepNew() on `lines`, in pieces.
  void keepNew(std::string_view lines, std::string& kept);

  // The distinct entries seen so far.
  std::size_t size() const;
  // The bytes the set holds (its tables; the strings of texts without a key
  // roughly).
  std::size_t bytes() const;

 private:
  static constexpr std::size_t kPieceLines = 4096;

  KeyTable& shardOf(std::uint64_t hash) { return shards_[hash >> (64 - kShardBits)]; }

  Mode mode_;
  std::vector<KeyTable> shards_;
  std::unordered_set<std::string> others_;  // texts without a key
  Batch piece_;                             // keepNew(lines)'s scratch
};

}  // namespace netsift
