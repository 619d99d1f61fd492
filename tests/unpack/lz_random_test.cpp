// Generated streams: random codes and symbols decode to the writer's model with both
// paths; corrupt streams decode the same with both paths and stay within the limit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lz_stream_helpers.h"
#include "support/lz_random_stream.h"

namespace {

using namespace lztest;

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

// Five items share one writer, so later items may refer back to bytes of earlier ones; ends
// records the model's size after each item, so each item's expected slice can be cut out later.
TEST(LzRandom, GeneratedSolidItemsDecodeToTheModelWithBothPaths) {
  std::mt19937 rng(77);
  for (int round = 0; round < 4; round++) {
    LzStreamWriter w;
    w.tables(random_tables(rng));
    std::vector<std::vector<uint8_t>> items;
    std::vector<size_t> ends;
    for (int item = 0; item < 5; item++) {
      for (int i = 0; i < 800; i++) random_step(rng, w);
      // Half the items, chosen at random, end with a new table, which the next item then starts by
      // writing; the second tables() argument is also random.
      bool new_table = rng() % 2 == 0;
      w.end_of_block(true, new_table);
      items.push_back(w.finish_item());
      ends.push_back(w.expected.size());
      if (new_table) w.tables(random_tables(rng), rng() % 2 == 0);
    }
    // The two decoders live across all items of the round, so each keeps its window and state from
    // the previous item, as a solid continuation needs.
    MemoryUnpacker plain(false), fast(true);
    size_t start = 0;
    for (size_t i = 0; i < items.size(); i++) {
      std::vector<uint8_t> want(w.expected.begin() + start, w.expected.begin() + ends[i]);
      // The third argument is true for every item but the first, which starts the solid chain on a
      // fresh decoder.
      DecodedItem a = plain.unpack(items[i], INT64_C(1) << 40, i > 0);
      DecodedItem b = fast.unpack(items[i], INT64_C(1) << 40, i > 0);
      ASSERT_TRUE(a.output == want) << "round " << round << " item " << i;
      ASSERT_TRUE(b.output == want) << "round " << round << " item " << i;
      EXPECT_EQ(a.writes, b.writes);
      // This is checked after every item, not just the last, so a divergence is reported at the
      // item where it first appears.
      expect_same_state(plain.unpacker(), fast.unpacker());
      start = ends[i];
    }
  }
}

// Decodes a damaged stream on its own and as a solid continuation of a valid item, with
// both paths; they must agree, and nothing beyond the limit may be passed on.
void check_damaged(const std::vector<uint8_t>& valid, const std::vector<uint8_t>& damaged, int64_t limit) {
  // The same two decoders serve both passes; in the solid pass the valid item is decoded first,
  // non-solid, and the damaged data then continues from that state.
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
    ASSERT_EQ(a.packed_read, b.packed_read);
    expect_same_state(plain.unpacker(), fast.unpacker());
    // The output may stop short of the limit but never exceed it, and the reader may not claim
    // more packed bytes than it was given, even on truncated input.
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
    // One round in three uses a limit below 5000 bytes, so the limit can cut decoding short; the
    // other rounds use 1 << 22.
    int64_t limit = rng() % 3 == 0 ? static_cast<int64_t>(rng() % 5000) : INT64_C(1) << 22;
    std::vector<uint8_t> damaged;
    switch (round % 3) {
      case 0:  // random bytes, sometimes behind a valid table header
        damaged.resize(rng() % 3000);
        for (auto& b : damaged) b = static_cast<uint8_t>(rng());
        // On odd rounds of this case (3, 9, 15, 21, 27), up to the first 400 bytes of the valid
        // item are put in front of the random bytes; std::min keeps the slice within a shorter
        // item.
        if (round % 2) damaged.insert(damaged.begin(), valid.begin(), valid.begin() + std::min<size_t>(valid.size(), 400));
        break;
      case 1:  // truncated
        // rng() % valid.size() gives a length from 0 to size - 1, so the item is always cut by at
        // least one byte; valid must not be empty here.
        damaged.assign(valid.begin(), valid.begin() + rng() % valid.size());
        break;
      default:  // a few flipped bits
        damaged = valid;
        // Round 2 flips 3 bits (1 + 2 % 4), round 5 flips 2, round 8 flips 1 and round 11 flips 4;
        // the same bit may be hit twice, which cancels the flip.
        for (int i = 0; i < 1 + round % 4; i++) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
        break;
    }
    // SCOPED_TRACE adds the round to every failure inside check_damaged, whose own assertions do
    // not name it.
    SCOPED_TRACE(round);
    check_damaged(valid, damaged, limit);
  }
}

}  // namespace
