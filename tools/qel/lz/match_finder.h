// Match finders over an InputWindow.
//
// (The greedy and lazy parsers use the RowFinder of row_finder.h.)
//
// BinaryTreeFinder: for each hash bucket a binary search tree of the positions, ordered by
// the bytes that follow them (compared up to `cmp_limit` bytes). Inserting a position walks
// the tree from the root and yields the matches of increasing length on the way, then makes
// the new position the root with the old tree split around it. Used by the optimal parser.
//
// It keeps one table slot per window position (cyclic, 4 Mi entries): a position's slot is
// only reused a full window later, and candidates further back than kMaxDistance or before
// `min_pos` (the first position of a non-solid item) are never followed.
#pragma once

#include <stdint.h>

#include <vector>

#include "qel/lz/input_window.h"
#include "qel/lz/lz_format.h"

namespace lz {

struct Match {
  uint32_t len;
  uint32_t dist;
};

constexpr uint32_t kCyclicSize = kWindowSize;
static_assert(kMaxDistance < kCyclicSize, "a cyclic slot must not be shared with the current position");

// Nearest earlier position with the same two bytes, for length-2 matches at short distances.
class PairTable {
 public:
  PairTable() : head_(65536, 0) {}
  // Returns the distance to the previous occurrence of the two bytes at `pos` (0 if none
  // usable) and records `pos`.
  uint32_t find_and_insert(const InputWindow& w, uint32_t pos, uint32_t min_pos);
  void insert(const InputWindow& w, uint32_t pos) {
    const uint8_t* p = w.at(pos);
    head_[p[0] | (p[1] << 8)] = pos;
  }
  void insert_range(const InputWindow& w, uint32_t from, uint32_t to) {
    const uint8_t* p = w.at(from);
    uint32_t* head = head_.data();
    for (uint32_t pos = from; pos < to; pos++, p++) head[p[0] | (p[1] << 8)] = pos;
  }
  void rebase(uint32_t shift);

 private:
  std::vector<uint32_t> head_;
};

class BinaryTreeFinder {
 public:
  // `cmp_limit`: bytes compared when ordering the tree (the "nice" length); `depth`: nodes
  // visited per search.
  BinaryTreeFinder(int hash_bits, uint32_t cmp_limit, int depth);

  uint32_t cmp_limit() const { return cmp_limit_; }

  // Matches at `pos` of increasing length (3 or more bytes, the longest capped at
  // min(cmp_limit, bytes available)), written to `out`; returns their number. Inserts `pos`
  // unless fewer than cmp_limit bytes follow it, in which case the search leaves the tree
  // untouched and the position waits in the pending range (see insert_pending).
  int find(const InputWindow& w, uint32_t pos, uint32_t min_pos, Match* out);
  // Inserts `pos` without reporting matches (positions inside a long match).
  void skip(const InputWindow& w, uint32_t pos, uint32_t min_pos);
  // Inserts the positions that were searched without insertion, now that more data follows
  // them (the next item of a solid archive).
  void insert_pending(const InputWindow& w, uint32_t min_pos);
  // Forgets the pending range (a non-solid item starts).
  void drop_pending() { pending_from_ = pending_to_ = 0; }
  void rebase(uint32_t shift);

  // Memory hints for a search to come: the bucket head of `pos` (a few positions ahead),
  // then the root node and bytes that head points at (the next position).
  void prefetch_head(const InputWindow& w, uint32_t pos) const {
    __builtin_prefetch(&head_[hash(w.at(pos))]);
  }
  void prefetch_root(const InputWindow& w, uint32_t pos) const {
    uint32_t cand = head_[hash(w.at(pos))];
    if (cand < w.begin()) return;
    __builtin_prefetch(&tree_[2 * (cand & (kCyclicSize - 1))]);
    __builtin_prefetch(w.at(cand));
  }

 private:
  template <bool kReport>
  int search(const InputWindow& w, uint32_t pos, uint32_t min_pos, Match* out);
  int search_read_only(const InputWindow& w, uint32_t pos, uint32_t min_pos, Match* out);
  uint32_t hash(const uint8_t* p) const {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - hash_bits_);
  }

  int hash_bits_;
  uint32_t cmp_limit_;
  int depth_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> tree_;  // two children per cyclic slot: [2k] smaller, [2k + 1] larger
  uint32_t pending_from_ = 0, pending_to_ = 0;
};

}  // namespace lz
