#include "qel/lz/match_finder.h"

namespace lz {

namespace {

void rebase_table(std::vector<uint32_t>& table, uint32_t shift) {
  for (uint32_t& v : table) v = v > shift ? v - shift : 0;
}

inline bool usable(uint32_t cand, uint32_t pos, uint32_t min_pos) {
  return cand >= min_pos && pos - cand <= kMaxDistance && cand < pos;
}

}  // namespace

uint32_t PairTable::find_and_insert(const InputWindow& w, uint32_t pos, uint32_t min_pos) {
  const uint8_t* p = w.at(pos);
  uint32_t key = p[0] | (p[1] << 8);
  uint32_t cand = head_[key];
  head_[key] = pos;
  if (pos + 2 > w.end() || cand < min_pos || cand == 0 || pos - cand > kMaxShortDistance) return 0;
  const uint8_t* c = w.at(cand);
  return (c[0] == p[0] && c[1] == p[1]) ? pos - cand : 0;
}

void PairTable::rebase(uint32_t shift) { rebase_table(head_, shift); }

BinaryTreeFinder::BinaryTreeFinder(int hash_bits, uint32_t cmp_limit, int depth)
    : hash_bits_(hash_bits), cmp_limit_(cmp_limit), depth_(depth),
      head_(size_t{1} << hash_bits, 0), tree_(size_t{2} * kCyclicSize, 0) {}

// Insertion walk. Invariant: every node still to be visited lies (in tree order) between
// the last node sent to the smaller side and the last node sent to the larger side, so it
// shares at least min(len_smaller, len_larger) leading bytes with the current position and
// the comparison may start there. This holds because all insertions order the tree by the
// same number of bytes (cmp_limit_); a node that equals the current position on all of them
// is replaced by it, taking over its two subtrees.
template <bool kReport>
int BinaryTreeFinder::search(const InputWindow& w, uint32_t pos, uint32_t min_pos, Match* out) {
  const uint8_t* cur = w.at(pos);
  uint32_t h = hash(cur);
  uint32_t cand = head_[h];
  head_[h] = pos;
  uint32_t* smaller = &tree_[2 * (pos & (kCyclicSize - 1))];
  uint32_t* larger = smaller + 1;
  uint32_t len_smaller = 0, len_larger = 0;
  uint32_t best_len = 2;
  int count = 0;
  int depth = depth_;
  const uint32_t limit = cmp_limit_;
  while (usable(cand, pos, min_pos)) {
    if (depth-- <= 0) break;
    const uint8_t* m = w.at(cand);
    uint32_t* node = &tree_[2 * (cand & (kCyclicSize - 1))];
    // The walk goes on to one of the two children: start loading both while comparing.
    __builtin_prefetch(&tree_[2 * (node[0] & (kCyclicSize - 1))]);
    __builtin_prefetch(&tree_[2 * (node[1] & (kCyclicSize - 1))]);
    uint32_t len = len_smaller < len_larger ? len_smaller : len_larger;
    if (m[len] == cur[len]) {
      len = len + 1 + match_length(m + len + 1, cur + len + 1, limit - len - 1);
      if (kReport && len > best_len) {
        uint32_t dist = pos - cand;
        if (len >= 3u + long_distance_bonus(dist)) {
          best_len = len;
          out[count++] = Match{len, dist};
        }
      }
      if (len >= limit) {
        // Same as the candidate on every compared byte: take its place.
        *smaller = node[0];
        *larger = node[1];
        return count;
      }
    }
    if (m[len] < cur[len]) {
      *smaller = cand;
      smaller = &node[1];
      len_smaller = len;
      cand = *smaller;
    } else {
      *larger = cand;
      larger = &node[0];
      len_larger = len;
      cand = *larger;
    }
  }
  *smaller = 0;
  *larger = 0;
  return count;
}

// The same walk without changing the tree, for positions with fewer than cmp_limit bytes
// after them: comparisons stop at the data end, so the order among equal tails is unknown
// and the position must not enter the tree yet.
int BinaryTreeFinder::search_read_only(const InputWindow& w, uint32_t pos, uint32_t min_pos,
                                       Match* out) {
  const uint8_t* cur = w.at(pos);
  uint32_t limit = w.end() - pos;
  uint32_t cand = head_[hash(cur)];
  uint32_t len_smaller = 0, len_larger = 0;
  uint32_t best_len = 2;
  int count = 0;
  int depth = depth_;
  while (usable(cand, pos, min_pos) && depth-- > 0) {
    const uint8_t* m = w.at(cand);
    const uint32_t* node = &tree_[2 * (cand & (kCyclicSize - 1))];
    uint32_t len = len_smaller < len_larger ? len_smaller : len_larger;
    len += match_length(m + len, cur + len, limit - len);
    if (len > best_len) {
      uint32_t dist = pos - cand;
      if (len >= 3u + long_distance_bonus(dist)) {
        best_len = len;
        out[count++] = Match{len, dist};
      }
    }
    if (len >= limit) break;
    if (m[len] < cur[len]) {
      len_smaller = len;
      cand = node[1];
    } else {
      len_larger = len;
      cand = node[0];
    }
  }
  return count;
}

int BinaryTreeFinder::find(const InputWindow& w, uint32_t pos, uint32_t min_pos, Match* out) {
  if (w.end() - pos < cmp_limit_) {
    if (pending_to_ != pos) pending_from_ = pos;
    pending_to_ = pos + 1;
    if (w.end() - pos < 3) return 0;
    return search_read_only(w, pos, min_pos, out);
  }
  return search<true>(w, pos, min_pos, out);
}

void BinaryTreeFinder::skip(const InputWindow& w, uint32_t pos, uint32_t min_pos) {
  if (w.end() - pos < cmp_limit_) {
    if (pending_to_ != pos) pending_from_ = pos;
    pending_to_ = pos + 1;
    return;
  }
  search<false>(w, pos, min_pos, nullptr);
}

void BinaryTreeFinder::insert_pending(const InputWindow& w, uint32_t min_pos) {
  uint32_t pos = pending_from_;
  while (pos < pending_to_ && w.end() - pos >= cmp_limit_) {
    if (pos >= min_pos && pos >= w.begin()) search<false>(w, pos, min_pos, nullptr);
    pos++;
  }
  pending_from_ = pos;
  if (pending_from_ >= pending_to_) pending_from_ = pending_to_ = 0;
}

void BinaryTreeFinder::rebase(uint32_t shift) {
  rebase_table(head_, shift);
  rebase_table(tree_, shift);
  if (pending_to_ != 0) {
    pending_from_ -= shift;
    pending_to_ -= shift;
  }
}

}  // namespace lz
