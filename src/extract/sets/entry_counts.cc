#include "extract/sets/entry_counts.h"

#include <algorithm>
#include <utility>

#include "base/parallel.h"
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/line_keys.h"

namespace netsift {

using entry_counts_internal::kAhead;
using entry_counts_internal::kCountMax;
using entry_counts_internal::kInlineCounts;

namespace {

// add() makes the keys of this many lines at a time, then counts them.
constexpr std::size_t kLinesAtOnce = 256;
// A pending word holds its count in its mark bits when the count is below
// this; otherwise its mark bits are 0 and the count is the next word.
// A thread's table that sums few repeats is left out for this many lots.
constexpr std::size_t kDirectFlushes = 8;
// Emptied lots kept for their room.
constexpr std::size_t kSpareLots = 128;

}  // namespace

struct EntryCounts::Local {
  Local(std::size_t keys, const KeyHash& hash) : table(true, hash) {
    table.reserve(keys);
    direct.reserve(keys);
  }
  KeyTable table;
  std::size_t counted = 0;  // counts the table took since it was last empty
  // Keys passed on without the table.
  bool passingDirectly = false;
  std::size_t directFlushes = 0;
  std::vector<std::uint64_t> direct;
  // Counts of 65,536 a key's count in the table passed.
  std::vector<Counted> overflow;
};

EntryCounts::EntryCounts(Mode mode, const KeyHash& hash, std::size_t threads, const Tuning& tuning)
    : mode_(mode), hash_(hash), threads_(threads), tuning_(tuning) {
  tuning_.localKeys = std::max<std::size_t>(tuning_.localKeys, 1);
  tuning_.roundWords = std::max<std::size_t>(tuning_.roundWords, 1);
  roundCap_ = tuning_.roundWords;
  tuning_.rangeKeys = std::max<std::size_t>(tuning_.rangeKeys, 2);
  ranges_.emplace_back(&heap_);
  indexRanges();
}

EntryCounts::~EntryCounts() = default;

EntryCounts::Local& EntryCounts::takeLocal() {
  const std::lock_guard<std::mutex> lock(localsMutex_);
  if (!freeLocals_.empty()) {
    Local* local = freeLocals_.back();
    freeLocals_.pop_back();
    return *local;
  }
  freeLocals_.reserve(locals_.size() + 1);
  locals_.push_back(std::make_unique<Local>(tuning_.localKeys, hash_));
  return *locals_.back();
}

void EntryCounts::giveBack(Local& local) {
  const std::lock_guard<std::mutex> lock(localsMutex_);
  freeLocals_.push_back(&local);  // room reserved by takeLocal()
}

void EntryCounts::countLocally(Local& local, const std::uint64_t* keys, const std::uint64_t* hashes,
                               std::size_t n) {
  KeyTable& table = local.table;
  for (std::size_t i = 0; i < n && i < kAhead; ++i) table.prefetch(hashes[i]);
  // Room reserved: the keys pass on once there are tuning_.localKeys.
  auto passDirectly = [&](std::size_t i) {
    local.direct.push_back(keys[i]);
    if (local.direct.size() >= tuning_.localKeys) flush(local);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (local.passingDirectly) {
      passDirectly(i);
      continue;
    }
    if (i + kAhead < n) table.prefetch(hashes[i + kAhead]);
    if (table.size() >= tuning_.localKeys) flush(local);
    bool added = false;
    const std::size_t slot = table.insert(keys[i], hashes[i], &added);
    if (slot == KeyTable::kNoSlot) {
      // Keys that crowd the table: it passes them on and is left out for
      // the next kDirectFlushes lots, this key the first of them.
      localOverflows_.fetch_add(1, std::memory_order_relaxed);
      flush(local);
      local.passingDirectly = true;
      local.directFlushes = 0;
      passDirectly(i);
      continue;
    }
    ++local.counted;
    std::uint16_t& count = table.countAt(slot);
    if (count == kCountMax) {
      local.overflow.push_back({keys[i], std::uint64_t{kCountMax} + 1});
      count = 0;
    } else {
      ++count;
    }
  }
}

void EntryCounts::emptyLocal(Local& local) {
  local.table.clear();
  local.overflow.clear();
  local.direct.clear();
}

void EntryCounts::fillLot(Local& local, Lot& lot) {
  try {
    KeyTable& table = local.table;
    lot.words.clear();
    lot.large.clear();
    lot.words.reserve(table.size() + local.direct.size());
    lot.large.reserve(local.overflow.size());
    const std::size_t slots = table.size() == 0 ? 0 : table.capacity();
    for (std::size_t i = 0; i < slots; ++i) {
      const std::uint64_t key = table.keyAt(i);
      if (key == kNoEntryKey) continue;
      const std::uint16_t count = table.countAt(i);
      if (count == 0) continue;  // its count is in the overflow
      if (count < kInlineCounts) {
        lot.words.push_back(key | count);
      } else {
        lot.large.push_back({key, count});
      }
    }
    lot.large.insert(lot.large.end(), local.overflow.begin(), local.overflow.end());
    for (const std::uint64_t key : local.direct) lot.words.push_back(key | 1);
  } catch (...) {
    // What was not passed on is lost: the batch is counted in part.
    emptyLocal(local);
    throw;
  }
  emptyLocal(local);
}

void EntryCounts::flush(Local& local) {
  const std::size_t held = local.table.size();
  Lot lot(&heap_);
  {
    const std::lock_guard<std::mutex> lock(roundMutex_);
    if (!spareLots_.empty()) {
      lot = std::move(spareLots_.back());
      spareLots_.pop_back();
    }
  }
  fillLot(local, lot);
  if (!lot.words.empty() || !lot.large.empty()) handIn(lot);
  // A table that summed few repeats is left out for the next
  // kDirectFlushes lots: their keys pass on as they come; then it is tried
  // again.
  if (!local.passingDirectly) {
    local.passingDirectly = 4 * held > 3 * local.counted;
    local.directFlushes = 0;
  } else if (++local.directFlushes == kDirectFlushes) {
    local.passingDirectly = false;
  }
  local.counted = 0;
}

void EntryCounts::add(std::string_view lines) {
  Local& local = takeLocal();
  struct GiveBack {
    EntryCounts& counts;
    Local& local;
    ~GiveBack() { counts.giveBack(local); }
  } giveBack{*this, local};
  // The keys and hashes of kLinesAtOnce lines, on the stack (16 bytes a line).
  std::uint64_t keys[kLinesAtOnce];
  std::uint64_t hashes[kLinesAtOnce];
  std::vector<std::string_view> others;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t n = 0;
    at = keyLines(
        mode_, lines, at, kLinesAtOnce,
        [&](std::uint64_t key, std::size_t) {
          keys[n] = key;
          hashes[n] = hash_(key);
          ++n;
        },
        [&](std::string_view text, std::size_t) { others.push_back(text); });
    countLocally(local, keys, hashes, n);
  }
  if (!others.empty()) {
    const std::lock_guard<std::mutex> lock(othersMutex_);
    for (const std::string_view text : others) {
      auto it = others_.find(text);
      if (it == others_.end()) it = others_.emplace(std::string(text), 0).first;
      ++it->second;
    }
  }
}

void EntryCounts::handIn(Lot& lot) {
  std::unique_lock<std::mutex> lock(roundMutex_);
  // While a round settles the next one fills, up to a round of its own.
  roundRoom_.wait(lock, [this] { return !settling_ || roundWords_ < roundCap_; });
  const std::size_t words = lot.words.size() + lot.large.size();
  round_.push_back(std::move(lot));
  roundWords_ += words;
  if (settling_ || roundWords_ < roundCap_) return;
  std::vector<Lot> lots = std::move(round_);
  round_ = {};
  roundWords_ = 0;
  settling_ = true;
  lock.unlock();
  struct Ended {
    EntryCounts& counts;
    std::vector<Lot>& lots;
    ~Ended() {
      const std::lock_guard<std::mutex> hold(counts.roundMutex_);
      counts.settling_ = false;
      // Rounds grow with the ranges, so that the work a round does for each
      // range stays a small share of its words, however many keys there are.
      counts.roundCap_ =
          std::max(counts.tuning_.roundWords, counts.ranges_.size() * counts.tuning_.rangeKeys / 4);
      // The lots' room serves the next ones, where it can be kept.
      for (Lot& used : lots) {
        if (counts.spareLots_.size() >= kSpareLots) break;
        try {
          counts.spareLots_.push_back(std::move(used));
        } catch (...) {
          break;
        }
      }
      counts.roundRoom_.notify_all();
    }
  } ended{*this, lots};
  settle(lots, false);
}

void EntryCounts::settleAll() {
  // Every thread's table goes into the round, which settles as the last.
  std::vector<Lot> lots = std::move(round_);
  round_ = {};
  roundWords_ = 0;
  for (const auto& local : locals_) {
    lots.emplace_back(&heap_);
    fillLot(*local, lots.back());
  }
  locals_.clear();
  freeLocals_.clear();
  spareLots_.clear();
  settle(lots, true);
}

std::size_t EntryCounts::size() {
  settleAll();
  std::size_t n = others_.size();
  for (const Range& range : ranges_) n += range.sortedSize;
  return n;
}

std::size_t EntryCounts::overflows() const {
  return localOverflows_.load(std::memory_order_relaxed);
}

std::size_t EntryCounts::ranges() {
  settleAll();
  return ranges_.size();
}

std::size_t EntryCounts::bytes() {
  settleAll();
  std::size_t n = ranges_.capacity() * sizeof(Range) + topIndex_.capacity() * sizeof(std::uint32_t);
  for (const auto& [text, count] : others_) n += text.capacity() + sizeof(std::string) + 48;
  for (const Range& range : ranges_) {
    n += range.sortedSize * sizeof(std::uint64_t) + range.heavy.capacity() * sizeof(Counted);
    n += range.words.capacity() * sizeof(std::uint64_t) + range.large.capacity() * sizeof(Counted);
  }
  return n;
}

}  // namespace netsift
