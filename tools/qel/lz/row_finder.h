// Row match finder for the greedy and lazy levels.
//
// The hash of the next four bytes picks a row and an 8-bit tag. A row remembers the last
// `row_size` positions that hashed to it, each with its tag, in a ring whose start (the
// newest entry) is kept per row. A search compares the tags of the whole row at once and
// looks at the candidates whose tag matches, newest first, so a search costs about one
// memory access for the row plus one per real candidate, however common the bytes are;
// a hash chain would instead take one dependent load per step of the walk.
//
// Positions only grow (see InputWindow), so the entries of a row, read newest first, are
// in falling order: the first one that is too far back or before the item ends the search.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "qel/lz/input_window.h"
#include "qel/lz/match_finder.h"
#include "qel/lz/table_memory.h"

namespace lz {

class RowFinder {
 public:
  // 2^row_bits rows of `row_size` (4, 8, 16 or 32) entries.
  RowFinder(int row_bits, int row_size);

  // Records `pos` as the newest position of its row.
  void insert(const InputWindow& w, uint32_t pos) {
    Slot s = slot(w.at(pos));
    put(s, pos);
  }
  // Records every position of [from, to) in order, as insert would one by one, fetching
  // rows `ahead` positions in advance while they lie before `prefetch_end`.
  void insert_range(const InputWindow& w, uint32_t from, uint32_t to, uint32_t ahead, uint32_t prefetch_end);
  // Brings the row of `pos` into the cache ahead of its use.
  void prefetch(const InputWindow& w, uint32_t pos) const {
    Slot s = slot(w.at(pos));
    __builtin_prefetch(&tags_[s.row << row_shift_]);
    __builtin_prefetch(&pos_[s.row << row_shift_]);
  }
  // Longest match at `pos` that a match symbol can code (at least 3 bytes after the long
  // distance bonus; in practice at least 4, the hashed length), up to `max_len`, looking at
  // up to `depth` candidates with a matching tag; stops early at `nice_len`. Inserts `pos`.
  // Returns len 0 when there is none.
  Match find(const InputWindow& w, uint32_t pos, uint32_t max_len, uint32_t min_pos, int depth,
             uint32_t nice_len);
  void rebase(uint32_t shift);

 private:
  struct Slot {
    uint32_t row;
    uint8_t tag;
  };
  // The top row_bits + 8 bits of the hash of the four bytes at `p`: the row above, the tag
  // in the low 8 bits.
  static uint32_t hash_top(const uint8_t* p, int row_bits) {
    uint32_t v;
    memcpy(&v, p, 4);
    uint64_t h = static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> (64 - row_bits - 8));
  }
  Slot slot(const uint8_t* p) const {
    uint32_t top = hash_top(p, row_bits_);
    return Slot{top >> 8, static_cast<uint8_t>(top)};
  }
  // Enters `pos` with the hash `top` as the newest entry of its row (the ring's start moves
  // back by one). Static, on the tables passed: a loop keeps them in locals.
  static void enter(uint8_t* heads, uint8_t* tags, uint32_t* positions, uint32_t shift, uint32_t mask,
                    uint32_t top, uint32_t pos) {
    const uint32_t row = top >> 8;
    const uint32_t head = (heads[row] - 1u) & mask;
    heads[row] = static_cast<uint8_t>(head);
    tags[(row << shift) + head] = static_cast<uint8_t>(top);
    positions[(row << shift) + head] = pos;
  }
  void put(Slot s, uint32_t pos) {
    enter(heads_.data(), tags_.begin(), pos_.begin(), row_shift_, row_mask_, (s.row << 8) | s.tag, pos);
  }
  // Bit i set when entry i of the row carries `tag`.
  uint32_t tag_mask(uint32_t base, uint8_t tag) const;

  int row_bits_;
  uint32_t row_shift_;
  uint32_t row_mask_;
  std::vector<uint8_t> heads_;
  TableMemory<uint8_t> tags_;
  TableMemory<uint32_t> pos_;
};

}  // namespace lz
