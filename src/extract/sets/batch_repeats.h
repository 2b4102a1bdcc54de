// Drops the repeats within one batch of -u's keys before the set looks
// them up (first_seen.h): an entry whose key came earlier in the same batch
// cannot be a first occurrence, so the ordered part, which runs on one
// thread at a time, looks up each key of a batch once.
//
// It runs on the preparing thread, with a table of its own (cleared, not
// made, each time) that holds where each key kept is: 4 bytes a slot, not
// the key's 8. It starts small and doubles once three quarters full, so
// that a batch of few distinct keys, the common case, stays in the core's
// first caches and touches few pages: the scratch of every preparing
// thread counts towards -u's memory. Its probes take a cheap hash of the
// key (the top bits of its product with the KeyHash's odd multiplier: for
// a multiplier unknown beforehand, two keys share their home with a chance
// of 2^-bits), so that a batch of many repeats hashes each distinct key
// once with the tables' hash.
//
// It only saves work, so it never works hard: a key that finds no slot
// within kMaxFilterProbes slots is kept without being remembered (its
// later repeats, if any, are dropped by the set instead), and a key that
// finds none when the table doubles is forgotten the same way.
//
// Nor does it work where it finds little: on input of few repeats within a
// batch (distinct addresses, or a pool far larger than a batch), each key
// looked up here is pure overhead, since the set would have found the rare
// repeat as cheaply. A batch is filtered (startBatch(), then
// dropRepeatsOfStep() for each step of its keys, then endBatch()), and
// where that dropped under 1 / kFewRepeats of the keys, the next
// kSkippedBatches batches are only hashed, then one is filtered again: a
// rule taken from one part of the input costs at most a bounded share of
// the work on the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/sets/key_hash.h"

namespace netsift {

inline constexpr std::size_t kMaxFilterProbes = 64;

// The filter of one preparing thread: its table, the batches it still
// lets through unfiltered, and the batch under way. A batch's keys may
// come a step at a time (startBatch(), dropRepeatsOfStep() after each
// step, endBatch()), so that a batch of few distinct keys never holds
// more than one step's keys beside those it keeps.
struct RepeatFilter {
  static constexpr std::size_t kFewRepeats = 8;
  static constexpr std::size_t kSkippedBatches = 15;
  std::vector<std::uint32_t> seen;  // where each key remembered is kept
  std::size_t skip = 0;             // batches still to pass unfiltered
  // The batch under way.
  bool filtering = false;
  unsigned bits = 0;  // the table's slots are 2^bits; 0 before the first step
  std::size_t remembered = 0;
  std::size_t unremembered = 0;  // kept for want of a slot within kMaxFilterProbes
  std::size_t taken = 0;         // the keys the batch's steps brought
};

// Starts a batch: filtered, unless batches are still to pass unfiltered
// (`skip`) after one filtered that dropped few keys; those are only hashed.
void startBatch(RepeatFilter& filter);
// Takes the keys the step appended, keys[hashes.size()..) (their places
// beside them): where the batch is filtered, keeps, in order, each one
// whose key has not come before in the batch, and fills hashes with
// hash(key) of those kept, so that keys, hashes and places end as long.
void dropRepeatsOfStep(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& hashes,
                       std::vector<std::uint32_t>& places, RepeatFilter& filter,
                       const KeyHash& hash);
// Ends the batch, `kept` of whose keys stayed; returns whether it was
// filtered.
bool endBatch(RepeatFilter& filter, std::size_t kept);

}  // namespace netsift
