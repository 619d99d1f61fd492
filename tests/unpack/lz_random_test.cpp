// Generated streams: random codes and symbols decode to the writer's model with both
// paths; corrupt streams decode the same with both paths and stay within the limit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lz_stream_helpers.h"
#include "unpack/lz_tables.h"

namespace {

using namespace lztest;

// A random prefix code over `count` symbols: a random binary tree of depth at most 15
// (many codes longer than the fast tables cover), sometimes with leaves dropped, and
// `first` always among the coded symbols.
std::vector<uint8_t> random_code(std::mt19937& rng, size_t count, int first) {
  std::vector<uint8_t> lengths(count, 0);
  size_t used = 1 + rng() % count;
  std::vector<uint8_t> leaves = {1, 1};
  while (leaves.size() < used) {
    size_t i = rng() % leaves.size();
    if (leaves[i] >= 15) continue;
    leaves[i]++;
    leaves.push_back(leaves[i]);
  }
  if (rng() % 3 == 0) leaves.resize(1 + rng() % leaves.size());
  if (leaves.size() > count) leaves.resize(count);
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  if (first >= 0) std::swap(*std::find(order.begin(), order.end(), static_cast<size_t>(first)), order[0]);
  for (size_t i = 0; i < leaves.size(); i++) lengths[order[i]] = leaves[i];
  return lengths;
}

std::vector<uint8_t> random_tables(std::mt19937& rng) {
  std::vector<uint8_t> l = random_code(rng, kMainSymbols, 256);
  auto add = [&](size_t n) {
    std::vector<uint8_t> part = rng() % 8 == 0 ? std::vector<uint8_t>(n, 0) : random_code(rng, n, -1);
    l.insert(l.end(), part.begin(), part.end());
  };
  add(kDistSymbols);
  add(kLowDistSymbols);
  add(kRepLenSymbols);
  return l;
}

template <typename Pred>
int pick(std::mt19937& rng, int from, int to, Pred ok) {
  std::vector<int> c;
  for (int s = from; s <= to; s++)
    if (ok(s)) c.push_back(s);
  return c.empty() ? -1 : c[rng() % c.size()];
}

// One random symbol (or a table change) that the current codes can express.
void random_step(std::mt19937& rng, LzStreamWriter& w) {
  const PrefixCode& m = w.main;
  int kind = rng() % 10;
  if (kind <= 3) {
    int s = pick(rng, 0, 255, [&](int s) { return m.has(s); });
    if (s >= 0) w.literal(static_cast<uint8_t>(s));
  } else if (kind <= 5) {
    int k = pick(rng, 0, 27, [&](int k) { return m.has(271 + k); });
    int d = pick(rng, 0, 59, [&](int d) { return w.dist.has(d); });
    if (k < 0 || d < 0) return;
    uint32_t len = lz::length_base[k] + 3 + (rng() & ((1u << lz::length_extra[k]) - 1));
    int e = lz::dist_slots.extra[d];
    uint32_t extra = rng() & ((1u << e) - 1);
    bool repeat_low = false;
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
    uint32_t distance = lz::dist_slots.base[d] + extra + 1;
    if (repeat_low)
      w.match_repeat_low(len, distance);
    else
      w.match(len, distance);
  } else if (kind == 6) {
    int k = pick(rng, 0, 7, [&](int k) { return m.has(263 + k); });
    if (k >= 0) w.short_match(lz::short_base[k] + 1 + (rng() & ((1u << lz::short_extra[k]) - 1)));
  } else if (kind == 7) {
    int n = pick(rng, 0, 3, [&](int n) { return m.has(259 + n); });
    int k = pick(rng, 0, 27, [&](int k) { return w.replen.has(k); });
    if (n >= 0 && k >= 0) w.rep(n, lz::length_base[k] + 2 + (rng() & ((1u << lz::length_extra[k]) - 1)));
  } else if (kind == 8) {
    if (m.has(258)) w.repeat_last();
  } else if (rng() % 20 == 0) {
    w.end_of_block(false, true);
    w.tables(random_tables(rng), rng() % 2 == 0);
  }
}

TEST(LzRandom, GeneratedStreamsDecodeToTheModelWithBothPaths) {
  std::mt19937 rng(424242);
  for (int round = 0; round < 24; round++) {
    LzStreamWriter w;
    w.tables(random_tables(rng));
    for (int i = 0; i < 3000; i++) random_step(rng, w);
    w.end_of_block(true, false);
    DecodedItem out = decode_both(w.finish_item());
    ASSERT_EQ(out.output.size(), w.expected.size()) << "round " << round;
    ASSERT_TRUE(out.output == w.expected) << "round " << round;
  }
}

TEST(LzRandom, GeneratedSolidItemsDecodeToTheModelWithBothPaths) {
  std::mt19937 rng(77);
  for (int round = 0; round < 4; round++) {
    LzStreamWriter w;
    w.tables(random_tables(rng));
    std::vector<std::vector<uint8_t>> items;
    std::vector<size_t> ends;
    for (int item = 0; item < 5; item++) {
      for (int i = 0; i < 800; i++) random_step(rng, w);
      bool new_table = rng() % 2 == 0;
      w.end_of_block(true, new_table);
      items.push_back(w.finish_item());
      ends.push_back(w.expected.size());
      if (new_table) w.tables(random_tables(rng), rng() % 2 == 0);
    }
    MemoryUnpacker plain(false), fast(true);
    size_t start = 0;
    for (size_t i = 0; i < items.size(); i++) {
      std::vector<uint8_t> want(w.expected.begin() + start, w.expected.begin() + ends[i]);
      DecodedItem a = plain.unpack(items[i], INT64_C(1) << 40, i > 0);
      DecodedItem b = fast.unpack(items[i], INT64_C(1) << 40, i > 0);
      ASSERT_TRUE(a.output == want) << "round " << round << " item " << i;
      ASSERT_TRUE(b.output == want) << "round " << round << " item " << i;
      EXPECT_EQ(a.writes, b.writes);
      start = ends[i];
    }
  }
}

// Decodes a damaged stream on its own and as a solid continuation of a valid item, with
// both paths; they must agree, and nothing beyond the limit may be passed on.
void check_damaged(const std::vector<uint8_t>& valid, const std::vector<uint8_t>& damaged, int64_t limit) {
  MemoryUnpacker plain(false), fast(true);
  for (bool solid : {false, true}) {
    if (solid) {
      plain.unpack(valid, limit, false);
      fast.unpack(valid, limit, false);
    }
    DecodedItem a = plain.unpack(damaged, limit, solid);
    DecodedItem b = fast.unpack(damaged, limit, solid);
    ASSERT_TRUE(a.output == b.output);
    ASSERT_EQ(a.writes, b.writes);
    ASSERT_EQ(a.written, b.written);
    ASSERT_LE(static_cast<int64_t>(a.output.size()), limit);
    ASSERT_LE(a.packed_read, static_cast<int64_t>(damaged.size()));
  }
}

TEST(LzRandom, CorruptStreamsAgreeAcrossPathsAndRespectTheLimit) {
  std::mt19937 rng(1234);
  LzStreamWriter w;
  w.tables(random_tables(rng));
  for (int i = 0; i < 2000; i++) random_step(rng, w);
  w.end_of_block(true, false);
  std::vector<uint8_t> valid = w.finish_item();

  for (int round = 0; round < 30; round++) {
    int64_t limit = rng() % 3 == 0 ? static_cast<int64_t>(rng() % 5000) : INT64_C(1) << 22;
    std::vector<uint8_t> damaged;
    switch (round % 3) {
      case 0:  // random bytes, sometimes behind a valid table header
        damaged.resize(rng() % 3000);
        for (auto& b : damaged) b = static_cast<uint8_t>(rng());
        if (round % 2) damaged.insert(damaged.begin(), valid.begin(), valid.begin() + std::min<size_t>(valid.size(), 400));
        break;
      case 1:  // truncated
        damaged.assign(valid.begin(), valid.begin() + rng() % valid.size());
        break;
      default:  // a few flipped bits
        damaged = valid;
        for (int i = 0; i < 1 + round % 4; i++) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
        break;
    }
    SCOPED_TRACE(round);
    check_damaged(valid, damaged, limit);
  }
}

}  // namespace
