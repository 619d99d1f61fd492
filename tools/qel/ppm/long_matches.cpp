/*
 * Keeps the recent stream in a buffer addressed by absolute positions, with base_ as the position
 * of its first byte, and a table of 2^20 slots, each holding one earlier position + 1 for its
 * hash. append() must add the bytes before find() or insert() is asked about them, and a position
 * is hashed only with 16 bytes after it.
 */
#include "qel/ppm/long_matches.h"

#include <string.h>

#include <algorithm>

namespace ppm {

namespace {
constexpr int kTableBits = 20;
// The history is cut back to the window's size whenever it has grown to twice that.
constexpr size_t kKeep = 4u << 20;
}  // namespace

LongMatchFinder::LongMatchFinder() : table_(size_t{1} << kTableBits, 0) {}

void LongMatchFinder::reset() {
  buf_.clear();
  base_ = 0;
  std::fill(table_.begin(), table_.end(), 0);
}

void LongMatchFinder::append(const uint8_t* data, size_t size) {
  // Trims only past 8 MiB, keeping the last 4 MiB: 8 MiB held plus 1 MiB appended drops 4 MiB and
  // moves base_ by 4 MiB, so positions never change.
  if (buf_.size() + size > 2 * kKeep && buf_.size() > kKeep) {
    size_t drop = buf_.size() - kKeep;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(drop));
    base_ += drop;
  }
  buf_.insert(buf_.end(), data, data + size);
}

uint32_t LongMatchFinder::hash(uint64_t pos) const {
  uint64_t a, b;
  memcpy(&a, at(pos), 8);
  memcpy(&b, at(pos) + 8, 8);
  uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
  return static_cast<uint32_t>(h >> (64 - kTableBits));
}

void LongMatchFinder::insert(uint64_t pos) {
  if (pos + kHashBytes <= end()) table_[hash(pos)] = pos + 1;
}

uint32_t LongMatchFinder::find(uint64_t pos, uint32_t limit, uint32_t* dist) {
  if (pos + kHashBytes > end()) return 0;
  uint64_t& slot = table_[hash(pos)];
  const uint64_t candidate = slot;
  slot = pos + 1;
  // Slots may still name trimmed positions; those are refused.
  if (candidate == 0 || candidate - 1 < base_) return 0;
  const uint64_t from = candidate - 1;
  const uint64_t d = pos - from;
  // A match command cannot express a distance below 2.
  if (d < 2 || d > kMaxDistance) return 0;
  const uint64_t room = end() - pos;
  const uint32_t max = static_cast<uint32_t>(room < limit ? room : limit);
  const uint8_t* a = at(from);
  const uint8_t* b = at(pos);
  uint32_t len = 0;
  while (len < max && a[len] == b[len]) len++;
  if (len < kMinLength) return 0;
  *dist = static_cast<uint32_t>(d);
  return len;
}

}  // namespace ppm
