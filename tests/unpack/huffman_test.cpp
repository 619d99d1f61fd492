// Bit input, variable-length numbers and prefix-code tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/lz_stream_writer.h"
#include "unpack/bit_reader.h"
#include "unpack/huffman.h"

namespace {

using lztest::BitWriter;
using lztest::PrefixCode;

void load(BitReader& reader, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); i++) reader.buffer[i] = bytes[i];
  reader.byte_pos = 0;
  reader.bit_pos = 0;
}

TEST(BitReader, PeeksSixteenBitsAtAnyBitPositionAndSkipsAcrossBytes) {
  BitReader reader;
  load(reader, {0xA5, 0x3C, 0xF0, 0x0F});
  EXPECT_EQ(reader.peek16(), 0xA53Cu);
  reader.skip_bits(0);
  EXPECT_EQ(reader.byte_pos, 0);
  EXPECT_EQ(reader.bit_pos, 0);
  reader.skip_bits(3);
  EXPECT_EQ(reader.peek16(), 0x29E7u);  // 0xA53CF0 << 3, top 16 bits
  reader.skip_bits(13);
  EXPECT_EQ(reader.byte_pos, 2);
  EXPECT_EQ(reader.bit_pos, 0);
  EXPECT_EQ(reader.peek16(), 0xF00Fu);
}

TEST(BitReader, VarnumFormsAndTheirSizes) {
  struct Case {
    std::vector<std::pair<uint32_t, int>> fields;  // value, bit count
    uint32_t expected;
    int bits;
  };
  const Case cases[] = {
      {{{0, 2}, {9, 4}}, 9, 6},                          // 00 vvvv
      {{{1, 2}, {0xC8, 8}}, 0xC8, 10},                   // 01 and 8 bits
      {{{1, 2}, {0, 4}, {0xFF, 8}}, 0xFFFFFFFF, 14},      // 01 0000 and 8 bits
      {{{1, 2}, {0, 4}, {0x00, 8}}, 0xFFFFFF00, 14},      // lowest of that range
      {{{2, 2}, {0xBEEF, 16}}, 0xBEEF, 18},              // 10 and 16 bits
      {{{3, 2}, {0x1234, 16}, {0x5678, 16}}, 0x12345678, 34},  // 11, high half, low half
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.put(1, 1);  // start off the byte boundary
    for (auto& f : c.fields) w.put(f.first, f.second);
    w.put(0, 32);
    BitReader reader;
    load(reader, w.bytes());
    reader.skip_bits(1);
    EXPECT_EQ(read_varnum(reader), c.expected);
    EXPECT_EQ(reader.byte_pos * 8 + reader.bit_pos, 1 + c.bits);
  }
}

// Decodes the peek value v through one of the two decoders: the symbol and the bits taken.
std::pair<uint32_t, int> decode_at(const HuffTable& table, uint32_t v, bool fast) {
  static BitReader reader;
  reader.buffer[0] = static_cast<uint8_t>(v >> 8);
  reader.buffer[1] = static_cast<uint8_t>(v);
  reader.buffer[2] = 0;
  reader.byte_pos = 0;
  reader.bit_pos = 0;
  uint32_t s = fast ? decode_symbol_fast(reader, table) : decode_symbol(reader, table);
  return {s, reader.byte_pos * 8 + reader.bit_pos};
}

TEST(Huffman, EmptyCodeTakesFifteenBitsAndGivesSymbolZero) {
  std::vector<uint8_t> lengths(60, 0);
  HuffTable table;
  build_huff_table(lengths.data(), &table, 60);
  for (int l = 0; l < 16; l++) EXPECT_EQ(table.limits[l], 0u);
  for (uint32_t v : {0x0000u, 0x7FFFu, 0xFFFFu}) {
    EXPECT_EQ(decode_at(table, v, false), std::make_pair(0u, 15));
    EXPECT_EQ(decode_at(table, v, true), std::make_pair(0u, 15));
  }
}

TEST(Huffman, PatternsNoCodeCoversFallBackToIndexZero) {
  // Codes 'a' = 0, 'b' = 10, 'c' = 110; patterns 111... are not covered. They take 15
  // bits and index first_index[15] + ((b - limits[14]) >> 1): below symbol_count that is
  // a cleared entry (0), from symbol_count on it is symbols[0] ('a').
  std::vector<uint8_t> lengths(256, 0);
  lengths['a'] = 1;
  lengths['b'] = 2;
  lengths['c'] = 3;
  HuffTable table;
  build_huff_table(lengths.data(), &table, 256);
  for (bool fast : {false, true}) {
    EXPECT_EQ(decode_at(table, 0x0000, fast), std::make_pair(uint32_t('a'), 1));
    EXPECT_EQ(decode_at(table, 0x8000, fast), std::make_pair(uint32_t('b'), 2));
    EXPECT_EQ(decode_at(table, 0xC000, fast), std::make_pair(uint32_t('c'), 3));
    // index 3 + ((0xE000 - 0xE000) >> 1) = 3: a cleared entry
    EXPECT_EQ(decode_at(table, 0xE000, fast), std::make_pair(0u, 15));
    // index 3 + 252 = 255: still below the 256 symbols
    EXPECT_EQ(decode_at(table, 0xE000 + 2 * 252, fast), std::make_pair(0u, 15));
    // index 3 + 253 = 256: out of range, symbols[0]
    EXPECT_EQ(decode_at(table, 0xE000 + 2 * 253, fast), std::make_pair(uint32_t('a'), 15));
  }
}

// Random code lengths: complete codes (from random binary trees), incomplete ones (a
// complete code with leaves dropped), over-subscribed ones (any lengths) and empty ones.
std::vector<uint8_t> random_lengths(std::mt19937& rng, size_t count, int kind) {
  std::vector<uint8_t> lengths(count, 0);
  if (kind == 3) return lengths;  // empty
  if (kind == 2) {                // any lengths at all, often over-subscribed
    for (auto& l : lengths) l = static_cast<uint8_t>(rng() % 16);
    return lengths;
  }
  // Split leaves at random until `used` symbols have lengths; depth at most 15.
  size_t used = 2 + rng() % (count - 1);
  std::vector<uint8_t> leaves = {1, 1};
  while (leaves.size() < used) {
    size_t i = rng() % leaves.size();
    if (leaves[i] >= 15) continue;
    leaves[i]++;
    leaves.push_back(leaves[i]);
  }
  if (kind == 1) leaves.resize(1 + rng() % leaves.size());  // drop leaves: incomplete
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < leaves.size(); i++) lengths[order[i]] = leaves[i];
  // The upper four bits are ignored by the table builder.
  for (auto& l : lengths)
    if (rng() % 8 == 0) l |= 0x30;
  return lengths;
}

TEST(Huffman, FastDecoderMatchesTheTreeForEveryPeekValue) {
  std::mt19937 rng(20240601);
  const uint32_t sizes[] = {299, 60, 17, 28, 20, 2};
  for (int round = 0; round < 160; round++) {
    uint32_t count = sizes[round % 6];
    int kind = (round / 6) % 4;
    std::vector<uint8_t> lengths = random_lengths(rng, count, kind);
    HuffTable table;
    build_huff_table(lengths.data(), &table, count);
    for (uint32_t v = 0; v < 0x10000; v++) {
      auto plain = decode_at(table, v, false);
      auto fast = decode_at(table, v, true);
      if (plain != fast) {
        FAIL() << "round " << round << " kind " << kind << " peek " << v << ": tree " << plain.first
               << "/" << plain.second << ", fast " << fast.first << "/" << fast.second;
      }
    }
  }
}

TEST(Huffman, TreeDecodesEveryCodeOfAPrefixCodeToItsSymbol) {
  // Independent of the table layout: each code of the canonical assignment, followed by
  // any bits, decodes to its symbol and takes exactly its length.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    uint32_t count = round % 2 ? 299 : 28;
    std::vector<uint8_t> lengths = random_lengths(rng, count, round % 4 == 1 ? 1 : 0);
    PrefixCode code(lengths);
    HuffTable table;
    build_huff_table(lengths.data(), &table, count);
    for (uint32_t s = 0; s < count; s++) {
      int l = lengths[s] & 15;
      if (l == 0) continue;
      uint32_t tail = rng() & ((1u << (16 - l)) - 1);
      uint32_t v = (code.codes[s] << (16 - l)) | tail;
      ASSERT_EQ(decode_at(table, v, false), std::make_pair(s, l)) << "round " << round;
    }
  }
}

TEST(Huffman, SymbolsAreOrderedByLengthThenValueForAnyLengths) {
  // The layout the decoders index: every symbol with a length, shortest first and by
  // value within a length, whatever the lengths (over-subscribed ones too), then zeros.
  std::mt19937 rng(99);
  const uint32_t sizes[] = {299, 60, 17, 28, 20, 2, 1, 5};
  for (int round = 0; round < 64; round++) {
    uint32_t count = sizes[round % 8];
    // Alphabets under 3 symbols take any lengths (the tree-shaped kinds need more).
    std::vector<uint8_t> lengths = random_lengths(rng, count, count < 3 ? 2 : round % 4);
    std::vector<std::pair<int, uint32_t>> expected;
    for (uint32_t s = 0; s < count; s++)
      if (lengths[s] & 15) expected.push_back({lengths[s] & 15, s});
    std::sort(expected.begin(), expected.end());
    HuffTable table;
    for (uint32_t& s : table.symbols) s = 0xDEAD;
    build_huff_table(lengths.data(), &table, count);
    for (uint32_t i = 0; i < count; i++) {
      uint32_t want = i < expected.size() ? expected[i].second : 0;
      ASSERT_EQ(table.symbols[i], want) << "round " << round << " index " << i;
    }
    // first_index of a length is the place of its first symbol
    for (size_t i = 0; i < expected.size(); i++) {
      if (i == 0 || expected[i - 1].first != expected[i].first) {
        ASSERT_EQ(table.first_index[expected[i].first], i) << "round " << round;
      }
    }
  }
}

TEST(Huffman, CompleteTwoSymbolCodeTakesOneBitForEveryPeekValue) {
  std::vector<uint8_t> lengths = {0, 1, 0, 1};
  HuffTable table;
  build_huff_table(lengths.data(), &table, 4);
  for (uint32_t v = 0; v < 0x10000; v += 0x111) {
    uint32_t expected = v < 0x8000 ? 1 : 3;
    EXPECT_EQ(decode_at(table, v, false), std::make_pair(expected, 1));
  }
}

}  // namespace
