/*
 * Decodes packed items bit by bit, most significant bit first, appending literals and copies to a
 * shared history and recording what it saw: the longest single step, per-kind counts, filter
 * records and the longest code length. A table header holds a 20-entry level code, then 404
 * lengths split into the main, distance, low-distance and repeat-length tables. Each of these is
 * built into a canonical code that decode walks one bit at a time. Solid items keep the history,
 * the recent distances, the previous lengths and the tables, while other items reset them. Any bad
 * code, over-full table, out-of-range distance or overrun fails with a message.
 */
#include "step_decoder.h"

#include <string.h>

namespace {

// Length slot k means base + extra bits; recent matches add 2 and full matches add 3. For example,
// slot 9 gives a full match of 13 or 14.
const uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Short match slot k gives a distance of base + 1 + extra bits; for example, slot 2 covers 9..16.
const uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The slots are listed by how many extra bits each has, with each base growing by 2^b. The first
// four slots have none (distances 1..4), then 4 + 2*15 + 14 + 0 + 12 = 60 slots in all.
struct DistTable {
  uint32_t base[60];
  int extra[60];
  DistTable() {
    const int per_bits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t next = 0;
    int slot = 0;
    for (int b = 0; b < 19; b++) {
      for (int i = 0; i < per_bits[b]; i++) {
        base[slot] = next;
        extra[slot++] = b;
        next += 1u << b;
      }
    }
  }
};
const DistTable kDist;

}  // namespace

// Code lengths of 0 are skipped. For example, lengths {2, 1, 2} give sorted = {1, 0, 2}, with
// first_code[2] = 2 and first_index[2] = 1.
void StepDecoder::Code::build(const uint8_t* lens, int n) {
  count = n;
  lengths.assign(lens, lens + n);
  sorted.clear();
  memset(count_per_len, 0, sizeof count_per_len);
  for (int len = 1; len <= 15; len++) {
    for (int s = 0; s < n; s++) {
      if (lens[s] == len) {
        sorted.push_back(s);
        count_per_len[len]++;
      }
    }
  }
  int code = 0, index = 0;
  for (int len = 1; len <= 15; len++) {
    first_code[len] = code;
    first_index[len] = index;
    code = (code + count_per_len[len]) << 1;
    index += count_per_len[len];
  }
}

// Reads past the end return zero bits, so an overrun shows up only in the bit_pos_ checks.
uint32_t StepDecoder::bits(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    uint64_t byte = bit_pos_ >> 3;
    int bit = byte < in_->size() ? ((*in_)[byte] >> (7 - (bit_pos_ & 7))) & 1 : 0;
    v = (v << 1) | bit;
    bit_pos_++;
  }
  return v;
}

// Returns -1 when no code matches within 15 bits, for example when the table is empty.
int StepDecoder::decode(const Code& c) {
  int code = 0;
  for (int len = 1; len <= 15; len++) {
    code = (code << 1) | static_cast<int>(bits(1));
    int offset = code - c.first_code[len];
    if (offset >= 0 && offset < c.count_per_len[len]) return c.sorted[c.first_index[len] + offset];
  }
  return -1;
}

bool StepDecoder::read_tables() {
  // Headers start on a byte boundary.
  bit_pos_ = (bit_pos_ + 7) & ~uint64_t{7};
  if (bits(1) != 0) return fail("PPM block");
  bool delta = bits(1) != 0;
  headers++;
  if (delta) delta_headers++;
  else memset(prev_lengths_, 0, sizeof prev_lengths_);
  uint8_t level[20] = {0};
  // A 15 followed by 0 means length 15; a 15 followed by z means z + 2 zeros, for example 15, 3
  // gives five zeros.
  for (int i = 0; i < 20;) {
    int l = static_cast<int>(bits(4));
    if (l == 15) {
      int z = static_cast<int>(bits(4));
      if (z == 0) {
        level[i++] = 15;
      } else {
        for (int k = 0; k < z + 2 && i < 20; k++) level[i++] = 0;
      }
    } else {
      level[i++] = static_cast<uint8_t>(l);
    }
  }
  Code level_code;
  level_code.build(level, 20);
  uint8_t lengths[404];
  for (int i = 0; i < 404;) {
    int s = decode(level_code);
    if (s < 0) return fail("bad level code");
    if (s < 16) {
      // Level symbols 0..15 are added modulo 16 to the previous length.
      lengths[i] = static_cast<uint8_t>((s + prev_lengths_[i]) & 15);
      i++;
    } else if (s == 16 || s == 17) {
      if (i == 0) return fail("repeat at the first length");
      // Symbols 16 and 17 repeat the previous length 3..10 or 11..138 times, and 18 and 19 write
      // zeros; runs are clipped at 404.
      int n = s == 16 ? static_cast<int>(bits(3)) + 3 : static_cast<int>(bits(7)) + 11;
      for (int k = 0; k < n && i < 404; k++, i++) lengths[i] = lengths[i - 1];
    } else {
      int n = s == 18 ? static_cast<int>(bits(3)) + 3 : static_cast<int>(bits(7)) + 11;
      for (int k = 0; k < n && i < 404; k++) lengths[i++] = 0;
    }
  }
  // Every table must be a prefix code that is not over-full.
  const int offsets[5] = {0, 299, 359, 376, 404};
  for (int t = 0; t < 4; t++) {
    uint64_t kraft = 0;
    for (int i = offsets[t]; i < offsets[t + 1]; i++) {
      if (lengths[i]) kraft += uint64_t{1} << (15 - lengths[i]);
      if (lengths[i] > max_code_length) max_code_length = lengths[i];
    }
    if (kraft > (uint64_t{1} << 15)) return fail("over-full code");
  }
  main_.build(lengths, 299);
  dist_.build(lengths + 299, 60);
  low_.build(lengths + 359, 17);
  replen_.build(lengths + 376, 28);
  memcpy(prev_lengths_, lengths, 404);
  tables_valid_ = true;
  // New tables reset the low-distance repeat state.
  prev_low_ = 0;
  low_repeat_ = 0;
  return true;
}

bool StepDecoder::decode_item(const std::vector<uint8_t>& packed, bool solid, std::vector<uint8_t>* out) {
  in_ = &packed;
  bit_pos_ = 0;
  if (!solid) {
    history_.clear();
    memset(prev_lengths_, 0, sizeof prev_lengths_);
    tables_valid_ = false;
    memset(recent_, 0, sizeof recent_);
    last_dist_ = last_len_ = 0;
    low_repeat_ = prev_low_ = 0;
  }
  item_start_ = history_.size();
  if (!tables_valid_ && !read_tables()) return false;
  // Copies byte by byte, so a distance shorter than the length repeats the bytes just written.
  auto copy = [&](uint32_t len, uint32_t dist) -> bool {
    if (len > max_step) max_step = len;
    if (dist == 0 || dist > history_.size()) return fail("distance before the data");
    if (dist > 0x400000) return fail("distance beyond the window");
    for (uint32_t k = 0; k < len; k++) history_.push_back(history_[history_.size() - dist]);
    return true;
  };
  for (;;) {
    if (bit_pos_ > packed.size() * 8) return fail("read past the end");
    int s = decode(main_);
    if (s < 0) return fail("bad main code");
    if (s < 256) {
      history_.push_back(static_cast<uint8_t>(s));
      if (max_step < 1) max_step = 1;
    } else if (s == 256) {
      if (bits(1)) {
        if (!read_tables()) return false;
        continue;
      }
      bool new_table = bits(1) != 0;
      tables_valid_ = !new_table;
      break;
    } else if (s == 257) {
      // The low 3 bits of flags plus 1 give the body length; 7 adds a byte (length b + 7) and 8 a
      // 16-bit length. The record keeps the raw bytes, and its position counts from the item
      // start.
      Record r;
      r.position = history_.size() - item_start_;
      uint32_t flags = bits(8);
      r.bytes.push_back(static_cast<uint8_t>(flags));
      uint32_t len = (flags & 7) + 1;
      if (len == 7) {
        uint32_t b = bits(8);
        r.bytes.push_back(static_cast<uint8_t>(b));
        len = b + 7;
      } else if (len == 8) {
        uint32_t b = bits(16);
        r.bytes.push_back(static_cast<uint8_t>(b >> 8));
        r.bytes.push_back(static_cast<uint8_t>(b));
        len = b;
      }
      for (uint32_t k = 0; k < len; k++) r.bytes.push_back(static_cast<uint8_t>(bits(8)));
      records.push_back(r);
    } else if (s == 258) {
      repeat_last++;
      // Before any match, a repeat writes nothing.
      if (last_len_ != 0 && !copy(last_len_, last_dist_)) return false;
    } else if (s < 263) {
      recent_reuses++;
      int n = s - 259;
      uint32_t dist = recent_[n];
      for (int k = n; k > 0; k--) recent_[k] = recent_[k - 1];
      recent_[0] = dist;
      int k = decode(replen_);
      if (k < 0) return fail("bad rep length code");
      uint32_t len = kLengthBase[k] + 2 + bits(kLengthExtra[k]);
      last_dist_ = dist;
      last_len_ = len;
      if (!copy(len, dist)) return false;
    } else if (s < 271) {
      short_matches++;
      int k = s - 263;
      uint32_t dist = kShortBase[k] + 1 + bits(kShortExtra[k]);
      for (int q = 3; q > 0; q--) recent_[q] = recent_[q - 1];
      recent_[0] = dist;
      last_dist_ = dist;
      last_len_ = 2;
      if (!copy(2, dist)) return false;
    } else {
      int k = s - 271;
      uint32_t len = kLengthBase[k] + 3 + bits(kLengthExtra[k]);
      int d = decode(dist_);
      if (d < 0) return fail("bad distance code");
      // Slots above 9 with extra bits read the high bits directly and take the low 4 bits from the
      // low table. Symbol 16 reuses the previous low value for this distance and the next 15.
      uint32_t dist = kDist.base[d] + 1;
      int e = kDist.extra[d];
      if (e > 0 && d > 9) {
        if (e > 4) dist += bits(e - 4) << 4;
        if (low_repeat_ > 0) {
          low_repeat_--;
          dist += prev_low_;
        } else {
          int l = decode(low_);
          if (l < 0) return fail("bad low distance code");
          if (l == 16) {
            low_repeats++;
            low_repeat_ = 15;
            dist += prev_low_;
          } else {
            dist += l;
            prev_low_ = l;
          }
        }
      } else if (e > 0) {
        dist += bits(e);
      }
      // For example, slot 0 at distance 0x50000 copies 3 + 2 = 5 bytes.
      if (dist >= 0x2000) len++;
      if (dist >= 0x40000) len++;
      for (int q = 3; q > 0; q--) recent_[q] = recent_[q - 1];
      recent_[0] = dist;
      last_dist_ = dist;
      last_len_ = len;
      if (!copy(len, dist)) return false;
    }
  }
  // The output is only this item's part of the history.
  if (bit_pos_ > packed.size() * 8) return fail("read past the end");
  out->assign(history_.begin() + item_start_, history_.end());
  return true;
}
