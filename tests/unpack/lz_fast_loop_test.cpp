// The fast loop of the LZ decoder against the plain paths: its lookup tables against the
// comparison tree, and whole streams around the places where it hands over to the checked
// loop (window end, flush room, input refills) or where its wide copies could go wrong
// (distances of nearly a whole window, short distances, copies onto themselves).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lz_stream_helpers.h"
#include "support/lz_random_stream.h"
#include "unpack/lz_fast_tables.h"
#include "unpack/lz_tables.h"

namespace {

using namespace lztest;

constexpr uint32_t kWin = Unpacker::kWindowSize;

// Code lengths of every kind the decoder must accept: random trees (complete or with
// leaves dropped), any lengths at all (mostly over-subscribed), and empty codes.
std::vector<uint8_t> any_code(std::mt19937& rng, size_t count, int kind) {
  if (kind == 0) return random_code(rng, count, -1);
  std::vector<uint8_t> lengths(count, 0);
  if (kind == 1)
    for (auto& l : lengths) l = static_cast<uint8_t>(rng() % 16);
  return lengths;
}

// Every entry of a fast table must be what the tree gives for each 16-bit peek value
// with those leading bits, or the tree marker exactly when the tree takes more bits than
// the table looks at.
template <typename Make>
void check_lookup(const HuffTable& table, const uint32_t* lookup, int bits, Make make, const char* what) {
  for (uint32_t v = 0; v < 0x10000; v++) {
    uint32_t length;
    uint32_t symbol = tree_decode(table, v, &length);
    uint32_t entry = lookup[v >> (16 - bits)];
    if (length > static_cast<uint32_t>(bits)) {
      ASSERT_EQ(lz::entry_bits(entry), 0u) << what << " peek " << v;
    } else {
      ASSERT_EQ(entry, make(symbol, length, v >> (16 - length))) << what << " peek " << v;
    }
  }
}

TEST(LzFastLoop, TablesGiveWhatTheTreeGivesForEveryPeekValue) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 24; round++) {
    int kind = round % 3;
    HuffTable main, dist, replen;
    std::vector<uint8_t> m = any_code(rng, 299, kind), d = any_code(rng, 60, kind), r = any_code(rng, 28, kind);
    build_huff_table(m.data(), &main, 299);
    build_huff_table(d.data(), &dist, 60);
    build_huff_table(r.data(), &replen, 28);
    lz::LzFastTables fast;
    lz::build_fast_tables(main, dist, replen, &fast);
    SCOPED_TRACE(round);
    check_lookup(main, fast.main, lz::kMainBits, lz::main_entry, "main");
    check_lookup(dist, fast.dist, lz::kDistBits, lz::dist_entry, "dist");
    check_lookup(replen, fast.replen, lz::kRepLenBits, lz::replen_entry, "replen");
  }
}

TEST(LzFastLoop, EntriesCarryTheFormatsLengthsDistancesAndExtraBits) {
  // A length entry's value plus its T bits (code, then extra bits) is the base plus the
  // extra bits, for any code.
  struct LengthCase {
    bool replen;
    uint32_t symbol, length, code, extra_bits, base;
    uint32_t flag;
  };
  const LengthCase cases[] = {
      {false, 298, 7, 0x5A, 5, 224 + 3, lz::kIsLength},   // match symbol 271 + 27
      {false, 298, 15, 0x7FFF, 5, 224 + 3, lz::kIsLength},  // the same with the longest code
      {false, 271, 1, 0, 0, 0 + 3, lz::kIsLength},        // no extra bits
      {false, 270, 3, 0x5, 6, 192 + 1, lz::kIsShort},       // short match 263 + 7: a distance
      {true, 27, 2, 0x3, 5, 224 + 2, lz::kIsLength},        // repeat length 27
  };
  for (const LengthCase& c : cases) {
    const uint32_t e = c.replen ? lz::replen_entry(c.symbol, c.length, c.code)
                                : lz::main_entry(c.symbol, c.length, c.code);
    EXPECT_EQ(lz::entry_bits(e), c.length + c.extra_bits) << c.symbol;
    EXPECT_TRUE(e & c.flag) << c.symbol;
    EXPECT_TRUE(e & lz::kNotLiteral) << c.symbol;
    for (uint32_t extra : {0u, (1u << c.extra_bits) - 1, (1u << c.extra_bits) / 3}) {
      const uint32_t t_bits = (c.code << c.extra_bits) | extra;
      EXPECT_EQ(lz::entry_value(e) + t_bits, c.base + extra) << c.symbol << " extra " << extra;
    }
  }
  // A literal has the flag clear; symbol 258 is neither a length nor a short match.
  EXPECT_FALSE(lz::main_entry('A', 15, 0x1234) & lz::kNotLiteral);
  EXPECT_EQ(lz::entry_value(lz::main_entry('A', 15, 0x1234)), uint32_t('A'));
  uint32_t e = lz::main_entry(258, 4, 0xB);
  EXPECT_EQ(e & (lz::kIsLength | lz::kIsShort), 0u);
  EXPECT_EQ(lz::entry_value(e), 258u);
  // A distance entry's value plus its T bits is the slot's base + 1 plus the extra bits;
  // above slot 9 it leaves the low four bits (and the + 1) to the low-distance code.
  struct DistCase {
    uint32_t slot, length, code, extra_bits;
    bool low;
  };
  const DistCase dist_cases[] = {
      {0, 1, 1, 0, false},        // base 0, no extra bits
      {9, 6, 0x2D, 3, false},     // base 24
      {10, 10, 0x3FF, 0, true},   // base 32: all four extra bits from the low code
      {59, 10, 0x2AB, 14, true},  // the largest base, the most extra bits, a long table code
      {59, 15, 0, 14, true},      // the entry of a long code is made with a code of 0
  };
  for (const DistCase& c : dist_cases) {
    e = lz::dist_entry(c.slot, c.length, c.code);
    EXPECT_EQ(lz::entry_bits(e), c.length + c.extra_bits) << c.slot;
    EXPECT_EQ((e & lz::kLowFromCode) != 0, c.low) << c.slot;
    for (uint32_t extra : {0u, (1u << c.extra_bits) - 1, (1u << c.extra_bits) / 3}) {
      const uint32_t v = lz::dist_value(e) + ((c.code << c.extra_bits) | extra);
      const uint32_t base = lz::dist_slots.base[c.slot];
      if (c.low)
        EXPECT_EQ((v << 4) + 1, base + 1 + (extra << 4)) << c.slot << " extra " << extra;
      else
        EXPECT_EQ(v, base + 1 + extra) << c.slot << " extra " << extra;
    }
  }
}

// Ends the item after 80 literals: the decoding loop leaves the last 30 bytes of input to
// its checked steps, so the steps under test must lie before them.
void pad_tail(LzStreamWriter& w) {
  for (int i = 0; i < 80; i++) w.literal(static_cast<uint8_t>('A' + i % 26));
  w.end_of_block(true, false);
}

// Random steps with random codes (long codes included) around a position of the output:
// the stream is filled up to `at` with long matches, then `steps` random steps follow.
void random_steps_at(LzStreamWriter& w, std::mt19937& rng, size_t at, int steps) {
  fill_to(w, at, static_cast<uint32_t>(rng()));
  w.end_of_block(false, true);
  w.tables(random_tables(rng));
  for (int i = 0; i < steps; i++) random_step(rng, w, 5);
  w.end_of_block(false, true);
  w.tables(uniform_lengths());
}

TEST(LzFastLoop, StreamsOverTheWindowEndAndTheFlushPointsAgreeWithThePlainPaths) {
  // The first turn of the window ends at a flush before the window end (the loop keeps
  // 261 positions free there); the second turn flushes before the waiting bytes of the
  // first. Each crossing is reached at a different alignment, with random codes.
  std::mt19937 rng(99);
  LzStreamWriter w;
  w.tables(uniform_lengths());
  const size_t marks[] = {kWin - 700, 2 * kWin - 1500, 2 * kWin + 3000, 3 * kWin - 900};
  for (size_t mark : marks) random_steps_at(w, rng, mark, 900);
  pad_tail(w);
  DecodedItem out = decode_both(w.finish_item());
  ASSERT_EQ(out.output.size(), w.expected.size());
  EXPECT_TRUE(out.output == w.expected);
}

TEST(LzFastLoop, DistancesOfNearlyAWholeWindowReadTheOldHistory) {
  // With more than a window of history, a distance of kWin - k reads the bytes k positions
  // ahead of the write position: the previous turn of the window. Short matches before
  // them write wide moves past their end and must leave those bytes as they were.
  LzStreamWriter w;
  w.tables(uniform_lengths());
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; i++) w.literal(static_cast<uint8_t>(rng()));
  fill_to(w, kWin + 20000, 3);
  for (uint32_t k = 0; k <= 40; k++) {
    w.match(3 + rng() % 30, 1000 + k);                    // a short copy, moved 16 bytes at a time
    w.match(3 + (k * 7) % 40, kWin - k);                  // reads k bytes ahead, overlapping or not
    if (k % 5 == 0) w.rep(1, 2 + (k % 17));               // the same distance again
    w.literal(static_cast<uint8_t>(k));
  }
  w.match(200, kWin);  // a whole window back: every byte is copied onto itself
  pad_tail(w);
  DecodedItem out = decode_both(w.finish_item());
  ASSERT_EQ(out.output.size(), w.expected.size());
  EXPECT_TRUE(out.output == w.expected);
}

TEST(LzFastLoop, ShortDistancesAndLengthsOfEveryClassCopyLikeTheByteLoop) {
  // Distances 1..40 with lengths 2..70 cover the fill of one byte, the 8-byte and
  // 16-byte pieces, the byte loop for repeating patterns and the two wide moves.
  LzStreamWriter w;
  w.tables(uniform_lengths());
  std::mt19937 rng(17);
  for (int i = 0; i < 64; i++) w.literal(static_cast<uint8_t>(rng()));
  for (uint32_t dist = 1; dist <= 40; dist++) {
    for (uint32_t len : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 70u}) {
      w.match(len, dist);
      w.literal(static_cast<uint8_t>(rng()));
    }
    w.short_match(dist);
  }
  pad_tail(w);
  DecodedItem out = decode_both(w.finish_item());
  ASSERT_EQ(out.output.size(), w.expected.size());
  EXPECT_TRUE(out.output == w.expected);
}

TEST(LzFastLoop, RecentDistancesOfZeroCopyTheWindowOntoItself) {
  // Before any match the recent distances are 0: a reuse copies each byte onto itself.
  LzStreamWriter w;  // fresh, so its recent distances are 0 like the decoder's
  w.tables(uniform_lengths());
  w.literal('a');
  w.rep(2, 9);
  w.rep(0, 30);
  w.literal('b');
  pad_tail(w);
  std::vector<uint8_t> packed = w.finish_item();
  // In the first turn of the window those positions hold zeros.
  EXPECT_TRUE(decode_both(packed).output == w.expected);

  // After an item of more than a window, a non-solid item starts at position 0 again and
  // the copies keep what the first item left there.
  LzStreamWriter first;
  first.tables(uniform_lengths());
  fill_to(first, kWin + 100);
  first.end_of_block(true, false);
  std::vector<uint8_t> head = first.finish_item();
  std::vector<uint8_t> want = {'a'};
  want.insert(want.end(), first.expected.begin() + kWin + 1, first.expected.begin() + kWin + 40);
  want.insert(want.end(), w.expected.begin() + 40, w.expected.end());
  MemoryUnpacker plain(false), fast(true);
  plain.unpack(head, INT64_C(1) << 40, false);
  fast.unpack(head, INT64_C(1) << 40, false);
  EXPECT_TRUE(plain.unpack(packed, 1000, false).output == want);
  EXPECT_TRUE(fast.unpack(packed, 1000, false).output == want);
}

}  // namespace
