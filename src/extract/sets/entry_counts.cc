#include "extract/sets/entry_counts.h"

#include <algorithm>
#include <optional>

#include "base/parallel.h"
#include "extract/sets/entry_counts_internal.h"
#include "extract/sets/entry_key.h"
#include "extract/sets/line_keys.h"

namespace netsift {

using entry_counts_internal::kAhead;
using entry_counts_internal::kCountMax;

namespace {

// add() makes the keys of this many lines at a time, then counts them.
constexpr std::size_t kLinesAtOnce = 256;
// A pending word holds its count in its mark bits when the count is below
// this; otherwise its mark bits are 0 and the count is the next word.
constexpr std::uint64_t kInlineCounts = KeyTable::kMark + 1;
// A thread's table that sums few repeats is left out for this many lots.
constexpr std::size_t kDirectFlushes = 8;

// The top kShardBits bits of the hash: the tables take their home buckets
// from bits 24 to 55 (key_table.h).
std::size_t shardIndex(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - EntryCounts::kShardBits));
}

}  // namespace

struct EntryCounts::Local {
  Local(std::size_t keys, const KeyHash& hash) : table(true, hash) {
    table.reserve(keys);
    directKeys.reserve(keys);
    directShards.reserve(keys);
  }
  KeyTable table;
  std::size_t counted = 0;  // counts the table took since it was last empty
  // Keys passed on without the table, and their shards.
  bool direct = false;
  std::size_t directFlushes = 0;
  std::vector<std::uint64_t> directKeys;
  std::vector<std::uint8_t> directShards;
  // Counts of 65,536 a key's count in the table passed.
  std::vector<Counted> overflow;
  // flush(): each slot's shard, and the words grouped by shard.
  std::vector<std::uint8_t> shardOf;
  std::vector<std::uint64_t> words;
  std::vector<Counted> large;
  Scratch scratch;
};

EntryCounts::EntryCounts(Mode mode, const KeyHash& hash, std::size_t threads, std::size_t localKeys)
    : mode_(mode),
      hash_(hash),
      threads_(threads),
      localKeys_(std::max<std::size_t>(localKeys, 1)),
      minPending_(std::max<std::size_t>(localKeys_ / 4, 1)) {
  for (std::size_t s = 0; s < kShards; ++s) shards_.emplace_back(hash_);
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
  locals_.push_back(std::make_unique<Local>(localKeys_, hash_));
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
  // Room reserved: the keys pass on once there are localKeys_.
  auto passDirectly = [&](std::size_t i) {
    local.directKeys.push_back(keys[i]);
    local.directShards.push_back(static_cast<std::uint8_t>(shardIndex(hashes[i])));
    if (local.directKeys.size() >= localKeys_) flush(local);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (local.direct) {
      passDirectly(i);
      continue;
    }
    if (i + kAhead < n) table.prefetch(hashes[i + kAhead]);
    if (table.size() >= localKeys_) flush(local);
    bool added = false;
    const std::size_t slot = table.insert(keys[i], hashes[i], &added);
    if (slot == KeyTable::kNoSlot) {
      // Keys that crowd the table: it passes them on and is left out for
      // the next kDirectFlushes lots, this key the first of them.
      localOverflows_.fetch_add(1, std::memory_order_relaxed);
      flush(local);
      local.direct = true;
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

// Where flush() puts each shard's counts: shard s's words from
// local.words[starts[s]], its counts of 16 or more from
// local.large[largeStarts[s]].
struct EntryCounts::ShardGroups {
  std::uint32_t starts[kShards + 1] = {};
  std::uint32_t largeStarts[kShards + 1] = {};
};

void EntryCounts::countPerShard(Local& local, ShardGroups& groups) const {
  KeyTable& table = local.table;
  std::uint32_t* const starts = groups.starts;
  std::uint32_t* const largeStarts = groups.largeStarts;
  const std::size_t slots = table.capacity();
  const KeyHash keyHash = hash_;  // in registers: the stores to shardOf may alias a member
  local.shardOf.resize(slots);
  std::uint8_t* const shardOf = local.shardOf.data();
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint64_t key = table.keyAt(i);
    if (key == kNoEntryKey) continue;
    const std::uint16_t count = table.countAt(i);
    if (count == 0) {
      table.keyAt(i) = kNoEntryKey;  // its count is in the overflow
      continue;
    }
    const std::size_t s = shardIndex(keyHash(key));
    shardOf[i] = static_cast<std::uint8_t>(s);
    ++(count < kInlineCounts ? starts : largeStarts)[s + 1];
  }
  for (const Counted& c : local.overflow) ++largeStarts[shardIndex(hash_(c.key)) + 1];
  for (const std::uint8_t s : local.directShards) ++starts[s + 1];
  for (std::size_t s = 0; s < kShards; ++s) {
    starts[s + 1] += starts[s];
    largeStarts[s + 1] += largeStarts[s];
  }
}

void EntryCounts::groupByShard(Local& local, const ShardGroups& groups) const {
  KeyTable& table = local.table;
  std::uint32_t next[kShards];
  std::uint32_t largeNext[kShards];
  std::copy_n(groups.starts, kShards, next);
  std::copy_n(groups.largeStarts, kShards, largeNext);
  local.words.resize(groups.starts[kShards]);
  local.large.resize(groups.largeStarts[kShards]);
  std::uint64_t* const words = local.words.data();
  Counted* const large = local.large.data();
  const std::uint8_t* const shardOf = local.shardOf.data();
  const std::size_t slots = table.capacity();
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint64_t key = table.keyAt(i);
    if (key == kNoEntryKey) continue;
    const std::uint16_t count = table.countAt(i);
    if (count < kInlineCounts) {
      words[next[shardOf[i]]++] = key | count;
    } else {
      large[largeNext[shardOf[i]]++] = {key, count};
    }
  }
  for (const Counted& c : local.overflow) large[largeNext[shardIndex(hash_(c.key))]++] = c;
  for (std::size_t i = 0; i < local.directKeys.size(); ++i)
    words[next[local.directShards[i]]++] = local.directKeys[i] | 1;
}

void EntryCounts::passOnGroups(Local& local, const ShardGroups& groups) {
  const std::uint32_t* const starts = groups.starts;
  const std::uint32_t* const largeStarts = groups.largeStarts;
  auto pass = [&](std::size_t s, std::unique_lock<std::mutex>& lock) {
    passOn(shards_[s], lock, local.words.data() + starts[s], starts[s + 1] - starts[s],
           local.large.data() + largeStarts[s], largeStarts[s + 1] - largeStarts[s], local.scratch);
  };
  // Shards another thread holds are left for last.
  std::uint16_t busy[kShards];
  std::size_t busyCount = 0;
  for (std::size_t s = 0; s < kShards; ++s) {
    if (starts[s] == starts[s + 1] && largeStarts[s] == largeStarts[s + 1]) continue;
    std::unique_lock<std::mutex> lock(shards_[s].mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      busy[busyCount++] = static_cast<std::uint16_t>(s);
      continue;
    }
    pass(s, lock);
  }
  for (std::size_t b = 0; b < busyCount; ++b) {
    std::unique_lock<std::mutex> lock(shards_[busy[b]].mutex);
    pass(busy[b], lock);
  }
}

void EntryCounts::emptyLocal(Local& local) {
  local.table.clear();
  local.overflow.clear();
  local.directKeys.clear();
  local.directShards.clear();
}

void EntryCounts::flush(Local& local) {
  try {
    ShardGroups groups;
    countPerShard(local, groups);
    groupByShard(local, groups);
    passOnGroups(local, groups);
  } catch (...) {
    // What was not passed on is lost: the batch is counted in part.
    emptyLocal(local);
    throw;
  }
  // A table that summed few repeats is left out for the next
  // kDirectFlushes lots: their keys pass on as they come; then it is tried
  // again.
  if (!local.direct) {
    local.direct = 4 * local.table.size() > 3 * local.counted;
    local.directFlushes = 0;
  } else if (++local.directFlushes == kDirectFlushes) {
    local.direct = false;
  }
  local.counted = 0;
  emptyLocal(local);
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

std::size_t EntryCounts::held() const {
  std::size_t n = 0;
  for (const auto& local : locals_) n += local->table.size() + local->directKeys.size();
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    n += shard.pending.size() + shard.table.size() + shard.sorted;
  }
  return n;
}

void EntryCounts::settleAll(Workers* workers) {
  const bool some =
      !locals_.empty() || std::any_of(shards_.begin(), shards_.end(), [](const Shard& shard) {
        return shard.hashing || !shard.pending.empty() || !shard.pendingLarge.empty();
      });
  if (some) {
    std::optional<Workers> own;
    if (workers == nullptr)
      workers = &own.emplace(threads_ != 0 ? threads_ : threadsFor(held(), kMinItemsPerThread));
    workers->run(locals_.size(), [&](std::size_t l) { flush(*locals_[l]); });
    locals_.clear();
    workers->run(kShards, [&](std::size_t s) {
      Shard& shard = shards_[s];
      Scratch scratch;
      if (shard.hashing) toSorted(shard, scratch);
      if (shard.pending.empty() && shard.pendingLarge.empty()) return;
      compact(shard, shard.pending, shard.pendingLarge, scratch, nullptr);
      shard.pending = {};
      shard.pendingLarge = {};
    });
  }
  locals_.clear();
  freeLocals_.clear();
}

std::size_t EntryCounts::size() {
  settleAll();
  std::size_t n = others_.size();
  for (std::size_t s = 0; s < kShards; ++s) n += shards_[s].sorted;
  return n;
}

std::size_t EntryCounts::overflows() const {
  std::size_t n = localOverflows_.load(std::memory_order_relaxed);
  for (const Shard& shard : shards_) n += shard.table.overflows();
  return n;
}

std::size_t EntryCounts::bytes() {
  settleAll();
  std::size_t n = 0;
  for (const auto& [text, count] : others_) n += text.capacity() + sizeof(std::string) + 48;
  for (std::size_t s = 0; s < kShards; ++s) {
    const Shard& shard = shards_[s];
    n += shard.sorted * (sizeof(std::uint64_t) + sizeof(std::uint16_t));
    n += shard.carried.size() * 32 + shard.carried.bucket_count() * sizeof(void*);
  }
  return n;
}

}  // namespace netsift
