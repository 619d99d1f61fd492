#include "qel/lz/row_finder.h"

namespace lz {

namespace {

inline bool usable(uint32_t cand, uint32_t pos, uint32_t min_pos) {
  return cand >= min_pos && pos - cand <= kMaxDistance && cand < pos;
}

// Bit k set when byte k of `group` equals `tag` (exact: no carries between bytes).
inline uint32_t equal_bytes(uint64_t group, uint8_t tag) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t x = group ^ (tag * 0x0101010101010101ull);
  uint64_t zero = ~(((x & low7) + low7) | x | low7);  // 0x80 in every zero byte
  return static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080ull) >> 56);
}

}  // namespace

RowFinder::RowFinder(int row_bits, int row_size)
    : row_bits_(row_bits), row_shift_(static_cast<uint32_t>(__builtin_ctz(row_size))),
      row_mask_(static_cast<uint32_t>(row_size - 1)), heads_(size_t{1} << row_bits, 0),
      tags_(static_cast<size_t>(row_size) << row_bits), pos_(static_cast<size_t>(row_size) << row_bits) {}

uint32_t RowFinder::tag_mask(uint32_t base, uint8_t tag) const {
  const uint8_t* t = &tags_[base];
  uint32_t mask = 0;
  if (row_mask_ < 7) {
    uint32_t v;
    memcpy(&v, t, 4);
    return equal_bytes(v, tag) & 0xF;
  }
  for (uint32_t i = 0; i <= row_mask_; i += 8) {
    uint64_t v;
    memcpy(&v, t + i, 8);
    mask |= equal_bytes(v, tag) << i;
  }
  return mask;
}

Match RowFinder::find(const InputWindow& w, uint32_t pos, uint32_t max_len, uint32_t min_pos,
                      int depth, uint32_t nice_len) {
  const uint8_t* cur = w.at(pos);
  Slot s = slot(cur);
  const uint32_t base = s.row << row_shift_;
  const uint32_t head = heads_[s.row];
  uint32_t mask = tag_mask(base, s.tag);
  put(s, pos);
  Match best{0, 0};
  if (max_len < 4 || mask == 0) return best;
  if (nice_len > max_len) nice_len = max_len;
  // Newest entry first: rotate the ring so that bit 0 is its start.
  const uint32_t size = row_mask_ + 1;
  if (head != 0) mask = ((mask >> head) | (mask << (size - head))) & (size == 32 ? ~0u : (1u << size) - 1);
  uint32_t cur4;
  memcpy(&cur4, cur, 4);
  uint32_t best_len = 3;  // a candidate must beat this to be looked at closely
  while (mask != 0 && depth-- > 0) {
    uint32_t idx = (head + static_cast<uint32_t>(__builtin_ctz(mask))) & row_mask_;
    mask &= mask - 1;
    uint32_t cand = pos_[base + idx];
    if (!usable(cand, pos, min_pos)) break;  // every older entry is further back still
    const uint8_t* m = w.at(cand);
    uint32_t m4;
    memcpy(&m4, m, 4);
    if (m4 != cur4 || m[best_len] != cur[best_len]) continue;
    uint32_t len = 4 + match_length(m + 4, cur + 4, max_len - 4);
    uint32_t dist = pos - cand;
    if (len > best_len && len >= 3u + long_distance_bonus(dist)) {
      best_len = len;
      best = Match{len, dist};
      if (len >= nice_len) break;
    }
  }
  return best;
}

void RowFinder::insert_range(const InputWindow& w, uint32_t from, uint32_t to, uint32_t ahead,
                             uint32_t prefetch_end) {
  // The tables through local pointers: stores to the byte tables would otherwise make the
  // compiler fetch every member again after each one.
  const uint8_t* data = w.at(from);
  uint8_t* heads = heads_.data();
  uint8_t* tags = tags_.begin();
  uint32_t* positions = pos_.begin();
  const uint32_t shift = row_shift_, mask = row_mask_;
  const int row_bits = row_bits_;
  for (uint32_t pos = from; pos < to; pos++, data++) {
    if (pos + ahead < prefetch_end) {
      const uint32_t base = (hash_top(data + ahead, row_bits) >> 8) << shift;
      __builtin_prefetch(tags + base);
      __builtin_prefetch(positions + base);
    }
    enter(heads, tags, positions, shift, mask, hash_top(data, row_bits), pos);
  }
}

void RowFinder::rebase(uint32_t shift) {
  for (uint32_t& v : pos_) v = v > shift ? v - shift : 0;
}

}  // namespace lz
