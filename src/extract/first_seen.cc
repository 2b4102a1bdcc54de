#include "extract/first_seen.h"

#include <cstring>

#include "extract/entry_key.h"

namespace netsift {

FirstSeen::FirstSeen(Mode mode) : mode_(mode) {
  shards_.reserve(kShards);
  for (std::size_t s = 0; s < kShards; ++s) shards_.emplace_back(false);
}

void FirstSeen::prepare(std::string_view lines, Batch& batch) const {
  batch.lines = lines;
  batch.keys.clear();
  batch.hashes.clear();
  batch.ends.clear();
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  for (const char* p = begin; p < end;) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) nl = end;  // a last line without its '\n' is taken as it is
    std::uint64_t key = kNoEntryKey;
    if (!entryKey(mode_, {p, static_cast<std::size_t>(nl - p)}, &key)) key = kNoEntryKey;
    batch.keys.push_back(key);
    batch.hashes.push_back(hashKey(key));
    p = nl == end ? end : nl + 1;
    batch.ends.push_back(static_cast<std::uint32_t>(p - begin));
  }
}

void FirstSeen::keepNew(const Batch& batch, std::string& kept) {
  const std::size_t n = batch.keys.size();
  const std::uint64_t* keys = batch.keys.data();
  const std::uint64_t* hashes = batch.hashes.data();
  const char* const lines = batch.lines.data();
  for (std::size_t i = 0; i < n && i < kAhead; ++i) shardOf(hashes[i]).prefetch(hashes[i]);
  // Lines kept one after another are appended as one run.
  std::uint32_t runFrom = 0;
  std::uint32_t from = 0;
  try {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) shardOf(hashes[i + kAhead]).prefetch(hashes[i + kAhead]);
      const std::uint32_t to = batch.ends[i];
      bool added = false;
      if (keys[i] != kNoEntryKey) {
        shardOf(hashes[i]).insert(keys[i], hashes[i], &added);
      } else {
        std::size_t length = to - from;
        if (length != 0 && lines[to - 1] == '\n') --length;
        added = others_.emplace(lines + from, length).second;
      }
      if (!added) {
        if (runFrom != from) kept.append(lines + runFrom, from - runFrom);
        runFrom = to;
      }
      from = to;
    }
  } catch (...) {
    // The entries taken so far are in the set: their lines must be kept.
    if (runFrom != from) kept.append(lines + runFrom, from - runFrom);
    throw;
  }
  if (runFrom != from) kept.append(lines + runFrom, from - runFrom);
}

void FirstSeen::keepNew(std::string_view lines, std::string& kept) {
  // Pieces of about kPieceLines short lines keep the scratch batch small.
  constexpr std::size_t kPieceBytes = kPieceLines * 16;
  while (!lines.empty()) {
    std::size_t cut = lines.size();
    if (cut > kPieceBytes) {
      const std::size_t nl = lines.find('\n', kPieceBytes);
      cut = nl == std::string_view::npos ? lines.size() : nl + 1;
    }
    prepare(lines.substr(0, cut), piece_);
    keepNew(piece_, kept);
    lines.remove_prefix(cut);
  }
}

std::size_t FirstSeen::size() const {
  std::size_t n = others_.size();
  for (const KeyTable& t : shards_) n += t.size();
  return n;
}

std::size_t FirstSeen::bytes() const {
  std::size_t n = others_.bucket_count() * sizeof(void*);
  for (const std::string& s : others_) n += sizeof(s) + 2 * sizeof(void*) + s.capacity();
  for (const KeyTable& t : shards_) n += t.bytes();
  return n;
}

}  // namespace netsift
