/*
 * Builds random LZ streams that stay decodable: random_code deals the depths of a random tree to
 * shuffled symbols, random_tables joins four such codes, and random_step draws commands only from
 * symbols the current codes have, with arguments inside each symbol's range.
 */
#include "support/lz_random_stream.h"

#include <algorithm>

#include "unpack/lz_tables.h"

namespace lztest {

std::vector<uint8_t> random_code(std::mt19937& rng, size_t count, int first) {
  std::vector<uint8_t> lengths(count, 0);
  size_t used = 1 + rng() % count;
  // Two leaves of depth 1; each split deepens a leaf and adds a sibling of the same depth, keeping
  // the tree complete: {1,1} becomes {2,1,2}.
  std::vector<uint8_t> leaves = {1, 1};
  while (leaves.size() < used) {
    size_t i = rng() % leaves.size();
    if (leaves[i] >= 15) continue;
    leaves[i]++;
    leaves.push_back(leaves[i]);
  }
  // Cutting trailing leaves makes the code incomplete.
  if (rng() % 3 == 0) leaves.resize(1 + rng() % leaves.size());
  if (leaves.size() > count) leaves.resize(count);
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  // first gets leaves[0], which every trim keeps.
  if (first >= 0) std::swap(*std::find(order.begin(), order.end(), static_cast<size_t>(first)), order[0]);
  for (size_t i = 0; i < leaves.size(); i++) lengths[order[i]] = leaves[i];
  return lengths;
}

std::vector<uint8_t> random_tables(std::mt19937& rng) {
  std::vector<uint8_t> l = random_code(rng, kMainSymbols, 256);
  auto add = [&](size_t n) {
    // One part in eight is all zeros, an empty code.
    std::vector<uint8_t> part = rng() % 8 == 0 ? std::vector<uint8_t>(n, 0) : random_code(rng, n, -1);
    l.insert(l.end(), part.begin(), part.end());
  };
  add(kDistSymbols);
  add(kLowDistSymbols);
  add(kRepLenSymbols);
  return l;
}

namespace {
// A uniform choice among the values in [from, to] that pass ok; -1 when none do.
template <typename Pred>
int pick(std::mt19937& rng, int from, int to, Pred ok) {
  std::vector<int> c;
  for (int s = from; s <= to; s++)
    if (ok(s)) c.push_back(s);
  return c.empty() ? -1 : c[rng() % c.size()];
}
}  // namespace

void random_step(std::mt19937& rng, LzStreamWriter& w, int literal_weight) {
  const PrefixCode& m = w.main;
  int kind = static_cast<int>(rng() % 10);
  if (kind < literal_weight) {
    int s = pick(rng, 0, 255, [&](int s) { return m.has(s); });
    if (s >= 0) w.literal(static_cast<uint8_t>(s));
    return;
  }
  kind = static_cast<int>(rng() % 6);
  if (kind <= 1) {
    int k = pick(rng, 0, 27, [&](int k) { return m.has(271 + k); });
    int d = pick(rng, 0, 59, [&](int d) { return w.dist.has(d); });
    if (k < 0 || d < 0) return;
    // The length is the slot base plus 3 plus random extra bits; match_impl takes the 3 off again.
    uint32_t len = lz::length_base[k] + 3 + (rng() & ((1u << lz::length_extra[k]) - 1));
    int e = lz::dist_slots.extra[d];
    uint32_t extra = rng() & ((1u << e) - 1);
    bool repeat_low = false;
    // The low 4 bits come from lowdist here: while the writer owes repeats they must be prev_low,
    // and symbol 16 asks for prev_low again.
    if (e > 0 && d > 9) {
      int low;
      if (w.low_repeat_left > 0) {
        low = w.prev_low;
      } else {
        low = pick(rng, 0, 16, [&](int s) { return w.lowdist.has(s); });
        if (low < 0) return;
        if (low == 16) {
          repeat_low = true;
          low = w.prev_low;
        }
      }
      extra = (extra & ~15u) | static_cast<uint32_t>(low);
    }
    // Plus 1, which match_impl removes.
    uint32_t distance = lz::dist_slots.base[d] + extra + 1;
    if (repeat_low)
      w.match_repeat_low(len, distance);
    else
      w.match(len, distance);
  } else if (kind == 2) {
    int k = pick(rng, 0, 7, [&](int k) { return m.has(263 + k); });
    if (k >= 0) w.short_match(lz::short_base[k] + 1 + (rng() & ((1u << lz::short_extra[k]) - 1)));
  } else if (kind == 3) {
    int n = pick(rng, 0, 3, [&](int n) { return m.has(259 + n); });
    int k = pick(rng, 0, 27, [&](int k) { return w.replen.has(k); });
    if (n >= 0 && k >= 0) w.rep(n, lz::length_base[k] + 2 + (rng() & ((1u << lz::length_extra[k]) - 1)));
  } else if (kind == 4) {
    if (m.has(258)) w.repeat_last();
  } else if (rng() % 20 == 0) {
    w.end_of_block(false, true);
    w.tables(random_tables(rng), rng() % 2 == 0);
  }
}

}  // namespace lztest
