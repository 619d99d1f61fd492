// The LZ decoder on hand-made streams: symbols, tables, distances, solid items, limits.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "extract/crc32.h"
#include "lz_stream_helpers.h"

namespace {

using namespace lztest;

std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(LzDecoder, LiteralsAndDistanceOneRepeatThePreviousByte) {
  LzStreamWriter w;
  w.tables(uniform_lengths());  // header: main codes 9 bits, distance 6, low 5, repeat 5
  w.literal('x');               // 'x'
  w.match(10, 1);               // length slot 7 (10), distance slot 0 (1)
  w.literal('y');               // 'y'
  w.match(258, 1);              // length slot 27 with 5 extra bits 31 (258), distance 1
  w.end_of_block(true, false);  // end of the item
  DecodedItem out = decode_both(w.finish_item());
  EXPECT_EQ(as_text(out.output), std::string(11, 'x') + std::string(259, 'y'));
  EXPECT_EQ(out.crc, ~crc32(0xFFFFFFFFu, out.output.data(), out.output.size()));
}

TEST(LzDecoder, ShortMatchesRecentDistancesAndRepeatOfTheLastMatch) {
  LzStreamWriter w;
  w.tables(uniform_lengths());  // header
  for (char c : std::string("abcdefgh")) w.literal(c);  // "abcdefgh"
  w.short_match(8);             // symbol 264 + 3 bits: "ab" from 8 back; recent 8
  w.match(3, 3);                // "hab"; recent 3, 8
  w.rep(1, 4);                  // symbol 260: distance 8 moves to the front, "fgha"
  w.rep(1, 2);                  // symbol 260: distance 3 to the front again, "gh"
  w.repeat_last();              // symbol 258: length 2 at distance 3, "ag"
  w.end_of_block(true, false);  // end of the item
  EXPECT_EQ(as_text(decode_both(w.finish_item()).output), "abcdefghabhabfghaghag");
  EXPECT_EQ(as_text(w.expected), "abcdefghabhabfghaghag");  // the writer's model agrees
}

TEST(LzDecoder, RepeatOfTheLastMatchBeforeAnyMatchDoesNothing) {
  LzStreamWriter w;
  w.tables(uniform_lengths());  // header
  w.literal('a');               // 'a'
  w.repeat_last();              // symbol 258 with no match yet
  w.literal('b');               // 'b'
  w.end_of_block(true, false);  // end of the item
  EXPECT_EQ(as_text(decode_both(w.finish_item()).output), "ab");
}

TEST(LzDecoder, LongDistancesAddToTheLengthAndTheRepeatKeepsTheAddedLength) {
  struct Case {
    uint32_t distance;
    uint32_t bonus;
  } cases[] = {{0x1FFF, 0}, {0x2000, 1}, {0x3FFFF, 1}, {0x40000, 2}};
  for (const Case& c : cases) {
    LzStreamWriter w;
    w.tables(uniform_lengths());  // header
    std::mt19937 rng(c.distance);
    for (uint32_t i = 0; i < c.distance + 7; i++) w.literal(static_cast<uint8_t>(rng()));  // history
    size_t h = w.expected.size();
    w.match(5, c.distance);       // coded length 5
    w.repeat_last();              // symbol 258
    w.end_of_block(true, false);  // end of the item
    std::vector<uint8_t> out = decode_both(w.finish_item()).output;
    uint32_t len = 5 + c.bonus;
    ASSERT_EQ(out.size(), h + 2 * len) << c.distance;
    for (uint32_t i = 0; i < 2 * len; i++) ASSERT_EQ(out[h + i], out[h + i - c.distance]) << c.distance;
  }
}

TEST(LzDecoder, LowDistanceSymbolSixteenServesThisAndTheNextFifteenLongDistances) {
  LzStreamWriter w;
  w.tables(uniform_lengths());  // header
  std::mt19937 rng(5);
  for (int i = 0; i < 300; i++) w.literal(static_cast<uint8_t>(rng()));  // history
  w.match(4, 33 + 5);           // slot 10 (4 extra bits, all from the low code): low 5
  w.match_repeat_low(4, 49 + 5);  // slot 11, low symbol 16: 5 again, 15 more to come
  for (int i = 0; i < 15; i++) {
    if (i == 7) w.short_match(3);  // short matches read no low bits and leave the count
    if (i == 9) w.match(3, 7);     // nor do distances with slots up to 9
    w.match(3, 33 + 16 * (i % 2) + 5);  // slots 10/11: no low symbol in the stream
  }
  w.match(4, 33 + 9);           // the count is spent: a low symbol (9) again
  w.end_of_block(true, false);  // end of the item
  EXPECT_EQ(w.low_repeat_left, 0);
  std::vector<uint8_t> out = decode_both(w.finish_item()).output;
  ASSERT_EQ(out.size(), w.expected.size());
  EXPECT_TRUE(out == w.expected);
  // The last match is 4 bytes from distance 42.
  size_t n = out.size();
  for (size_t i = n - 4; i < n; i++) EXPECT_EQ(out[i], out[i - 42]);
}

TEST(LzDecoder, UncoveredPatternsAndEmptyCodesDecodeByTheFallbackRule) {
  // Main code: 'a' = 0, 'b' = 10, end of block = 110; 111... is not covered.
  std::vector<uint8_t> lengths(404, 0);
  lengths['a'] = 1;
  lengths['b'] = 2;
  lengths[256] = 3;
  LzStreamWriter w;
  w.tables(lengths);              // header; distance, low and repeat codes empty
  w.bits.put(0b0, 1);             // 'a'
  w.bits.put(0b111, 3);           // uncovered: 15 bits, index 3 + 0: cleared entry, byte 0
  w.bits.put(0, 12);              //   (the 12 further bits)
  w.bits.put(0b111, 3);           // uncovered: index 3 + 0xFFF, past 299 symbols: symbols[0]
  w.bits.put(0xFFF, 12);          //   (the 12 further bits)
  w.bits.put(0b10, 2);            // 'b'
  w.bits.put(0b110, 3);           // end of block
  w.bits.put(0b00, 2);            // the item ends
  EXPECT_EQ(decode_both(w.finish_item()).output, (std::vector<uint8_t>{'a', 0, 'a', 'b'}));

  // An empty distance code: the distance symbol takes 15 bits and is slot 0 (distance 1).
  std::vector<uint8_t> l2(404, 0);
  l2['z'] = 1;
  l2[271] = 2;
  l2[256] = 2;
  LzStreamWriter m;
  m.tables(l2);                   // header
  m.bits.put(0b0, 1);             // 'z'
  m.bits.put(0b11, 2);            // symbol 271: length 3
  m.bits.put(0x1234, 15);         // any 15 bits: distance slot 0
  m.bits.put(0b10, 2);            // end of block
  m.bits.put(0b00, 2);            // the item ends
  EXPECT_EQ(as_text(decode_both(m.finish_item()).output), "zzzz");
}

TEST(LzDecoder, DeltaTablesAddModuloSixteenAndAbsoluteTablesIgnoreThePrevious) {
  std::vector<uint8_t> second = uniform_lengths();
  for (int i = 0; i < 299; i++) second[i] = 0;  // 9 + 7 = 16: wraps to 0
  second['q'] = 3;                              // 9 + 10 = 19: wraps to 3
  second['r'] = 3;
  second[256] = 3;
  // A code-length code with escapes: 15 through Z = 0 and zero runs through Z > 0.
  std::vector<uint8_t> level(20, 0);
  level[9] = 1;
  level[6] = 2;
  level[5] = 3;
  level[18] = 4;
  level[19] = 15;

  LzStreamWriter w;
  w.tables(uniform_lengths());           // absolute header
  w.literal('p');                        // 'p'
  w.end_of_block(false, true);           // same item, new table
  w.tables(second, true);                // header with bit 14: lengths added mod 16
  w.literal('q');                        // 'q' (3-bit code now)
  w.literal('r');                        // 'r'
  w.end_of_block(false, true);           // same item, new table
  w.tables(uniform_lengths(), false, level);  // absolute again, custom code-length code
  w.literal('s');                        // 's'
  w.end_of_block(true, false);           // end of the item
  EXPECT_EQ(as_text(decode_both(w.finish_item()).output), "pqrs");
}

TEST(LzDecoder, SolidItemsKeepWindowTablesAndDistances) {
  for (bool new_table : {false, true}) {
    LzStreamWriter w;
    w.tables(uniform_lengths());       // header
    for (char c : std::string("solid window")) w.literal(c);
    w.match(3, 6);                     // "win"
    w.end_of_block(true, new_table);   // the item ends; the next may reuse the tables
    std::vector<uint8_t> first = w.finish_item();
    size_t first_size = w.expected.size();
    if (new_table) w.tables(uniform_lengths());  // header of the second item
    w.literal('!');                    // '!'
    w.rep(0, 3);                       // distance 6, kept from the first item: "oww"
    w.match(5, 16);                    // reaches into the first item
    w.end_of_block(true, false);       // the item ends
    std::vector<uint8_t> second = w.finish_item();

    for (bool fast : {false, true}) {
      MemoryUnpacker u(fast);
      EXPECT_EQ(as_text(u.unpack(first, 1000, false).output), "solid windowwin");
      EXPECT_EQ(u.unpacker().tables_valid, !new_table);
      DecodedItem out = u.unpack(second, 1000, true);
      EXPECT_EQ(as_text(out.output), as_text(std::vector<uint8_t>(w.expected.begin() + first_size, w.expected.end())));
      EXPECT_EQ(out.written, static_cast<int64_t>(w.expected.size() - first_size));
    }
  }
}

TEST(LzDecoder, MatchesCrossTheWindowEndAndWrapToZero) {
  const size_t kWin = Unpacker::kWindowSize;
  LzStreamWriter w;
  w.tables(uniform_lengths());  // header
  fill_to(w, kWin - 400);
  std::mt19937 rng(9);
  for (int i = 0; i < 300; i++) w.literal(static_cast<uint8_t>(rng()));  // a distinct run
  w.match(200, 300);            // writes kWin - 100 .. kWin + 99: wraps to position 0
  w.match(150, 250);            // reads from before the window end, writes after it
  w.end_of_block(true, false);  // end of the item
  DecodedItem out = decode_both(w.finish_item());
  ASSERT_EQ(out.output.size(), w.expected.size());
  EXPECT_TRUE(out.output == w.expected);
  for (size_t i = 0; i < 200; i++) ASSERT_EQ(out.output[kWin - 100 + i], out.output[kWin - 400 + i]);
}

TEST(LzDecoder, OutputLimitPassesNothingBeyondIt) {
  // A limit inside the final flush: decoding runs to the end, the output is cut.
  LzStreamWriter small;
  small.tables(uniform_lengths());  // header
  fill_to(small, 100);
  small.end_of_block(true, false);  // end of the item
  DecodedItem cut = decode_both(small.finish_item(), 40);
  EXPECT_TRUE(cut.output == std::vector<uint8_t>(small.expected.begin(), small.expected.begin() + 40));
  EXPECT_EQ(cut.written, 100);

  // A limit passed at a flush in the middle of a block: decoding stops there at once.
  LzStreamWriter big;
  big.tables(uniform_lengths());  // header
  fill_to(big, Unpacker::kWindowSize + 5000);
  big.end_of_block(true, false);  // end of the item
  std::vector<uint8_t> packed = big.finish_item();
  for (int64_t limit : {INT64_C(0), INT64_C(1000)}) {
    DecodedItem out = decode_both(packed, limit);
    EXPECT_EQ(out.output.size(), static_cast<size_t>(limit));
    EXPECT_TRUE(std::equal(out.output.begin(), out.output.end(), big.expected.begin()));
    EXPECT_GT(out.written, limit);
    EXPECT_LT(out.written, static_cast<int64_t>(big.expected.size()));  // stopped early
  }
}

TEST(LzDecoder, ItemEndsAtFilterRecordsPpmBlocksAndBadTablesWithWhatCameBefore) {
  LzStreamWriter f;
  f.tables(uniform_lengths());  // header
  f.literal('a');               // 'a'
  f.literal('b');               // 'b'
  f.main.put(f.bits, 257);      // filter record: not decoded, the item's data ends
  f.literal('c');               // never reached
  EXPECT_EQ(as_text(decode_both(f.finish_item()).output), "ab");

  BitWriter ppm;
  ppm.put(0x80, 8);             // a table header with bit 15: a PPM block
  ppm.put(0, 32);               // (padding)
  ppm.put(0, 32);
  EXPECT_TRUE(decode_both(ppm.bytes()).output.empty());

  BitWriter bad;
  bad.put(0, 2);                // LZ block, absolute lengths
  for (int i = 0; i < 20; i++) bad.put(i == 16 ? 1 : 5, 4);  // level code: 16 has 1 bit
  bad.put(0, 1);                // level symbol 16 at position 0: nothing to repeat
  for (int i = 0; i < 200; i++) bad.put(0, 32);  // enough bits for a whole table set
  EXPECT_TRUE(decode_both(bad.bytes()).output.empty());

  // Versions other than 29 and 36 decode nothing.
  LzStreamWriter v;
  v.tables(uniform_lengths());
  v.literal('v');
  v.end_of_block(true, false);
  std::vector<uint8_t> packed = v.finish_item();
  for (int version : {20, 26, 29, 36, 50}) {
    MemoryUnpacker u;
    EXPECT_EQ(u.unpack(packed, 100, false, version).output.size(), version == 29 || version == 36 ? 1u : 0u);
  }
}

}  // namespace
