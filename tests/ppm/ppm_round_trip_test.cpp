// PPM blocks end to end: the author tool's encoder writes streams, the installer's
// Unpacker decodes them. The encoder's model is the decoder's own, so these tests check
// the block format, the commands and the model's behaviour over long and unusual inputs
// (restarts when the arena fills, every order, solid continuation), not the model's
// arithmetic against itself alone: any asymmetry in the coding steps shows up as a
// mismatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/crc32.h"
#include "lzenc/test_data.h"
#include "qel/ppm/ppm_encoder.h"
#include "support/lz_decode.h"
#include "support/lz_stream_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& data, int order, int mib, int escape = -1) {
  Bytes out;
  ppm::PpmEncoder encoder;
  encoder.begin_block(&out, true, order, mib, escape);
  encoder.literals(data.data(), data.size());
  encoder.end_of_data();
  return out;
}

Bytes repeated_text(size_t n) {
  std::string unit = "Setup copies the files, then runs the program. ";
  std::string s;
  while (s.size() < n) s += unit;
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Bytes 0..3 and the default escape byte 2 everywhere, with runs.
Bytes escape_heavy(size_t n) {
  Bytes v(n);
  uint64_t seed = 7;
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(next_random(seed) % 5 == 0 ? 2 : i % 4);
  return v;
}

struct RoundTripCase {
  const char* name;
  Bytes (*make)(size_t);
  size_t size;
  int order;
  int mib;
};

Bytes text(size_t n) { return text_bytes(n, 11); }
Bytes noise(size_t n) { return random_bytes(n, 12); }
Bytes records(size_t n) { return structured_bytes(n, 13); }
Bytes zeros(size_t n) { return Bytes(n, 0); }

// The large cases hold far more symbols than the 1 MiB arena's text area (1/8 of it), so
// the model restarts several times on the way.
const RoundTripCase kCases[] = {
    {"text_order2", text, 30000, 2, 1},       {"text_order4", text, 30000, 4, 1},
    {"text_order16", text, 30000, 16, 2},     {"text_order19", text, 30000, 19, 1},
    {"text_order64", text, 30000, 64, 1},     {"noise_order6", noise, 60000, 6, 1},
    {"records_order64", records, 200000, 64, 1}, {"repeats_order8", repeated_text, 100000, 8, 1},
    {"zeros_order3", zeros, 70000, 3, 1},     {"escapes_order5", escape_heavy, 50000, 5, 1},
    {"large_text_restarts", text, 1500000, 8, 1}, {"large_noise_restarts", noise, 300000, 12, 1},
};

class PpmRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PpmRoundTrip, DecoderGivesBackTheInput) {
  const RoundTripCase& c = GetParam();
  const Bytes data = c.make(c.size);
  const Bytes packed = encode(data, c.order, c.mib);
  lztest::MemoryUnpacker unpacker;
  lztest::DecodedItem item = unpacker.unpack(packed, static_cast<int64_t>(data.size()), false);
  ASSERT_EQ(item.output.size(), data.size());
  EXPECT_TRUE(item.output == data);
  EXPECT_EQ(item.crc, crc32(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu);
  // The decoder stops exactly at the end of the block.
  EXPECT_EQ(item.packed_read, static_cast<int64_t>(packed.size()));
  EXPECT_EQ(unpacker.unpacker().input.byte_pos, unpacker.unpacker().input_end);
  if (c.make == text || c.make == repeated_text || c.make == zeros) {
    EXPECT_LT(packed.size(), data.size() / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PpmRoundTrip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(PpmHeader, OrderAndMemoryFields) {
  struct {
    int order;
    int mib;
    uint8_t flags;  // expected header byte
  } cases[] = {{2, 1, 0xA1}, {16, 3, 0xAF}, {19, 1, 0xB0}, {64, 2, 0xBF}};
  const Bytes data = text_bytes(2000, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const Bytes packed = encode(data, c.order, c.mib);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], c.flags);
    EXPECT_EQ(packed[1], c.mib - 1);
    lztest::MemoryUnpacker unpacker;
    EXPECT_TRUE(unpacker.unpack(packed, 2000, false).output == data);
    EXPECT_EQ(unpacker.unpacker().ppm.max_order, c.order);
    EXPECT_EQ(unpacker.unpacker().ppm.alloc.arena_size, static_cast<uint32_t>(c.mib) << 20);
  }
}

TEST(PpmHeader, OrderOneFreesTheModelAndContinuingNeedsOne) {
  lztest::MemoryUnpacker unpacker;
  const Bytes data = text_bytes(500, 4);
  ASSERT_TRUE(unpacker.unpack(encode(data, 4, 1), 500, false).output == data);
  ASSERT_NE(unpacker.unpacker().ppm.alloc.arena_size, 0u);
  // Reset with order bits 0: the arena is freed and the block fails.
  const Bytes order_one = {0xA0, 0x00, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(unpacker.unpack(order_one, 100, false).output.empty());
  EXPECT_EQ(unpacker.unpacker().ppm.alloc.arena_size, 0u);
  EXPECT_FALSE(unpacker.unpacker().ppm.usable());
  // A block without the reset bit has no model to continue.
  const Bytes go_on = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(unpacker.unpack(go_on, 100, false).output.empty());
  // The same item as a solid continuation in PPM mode: the model is gone, nothing decodes.
  EXPECT_TRUE(unpacker.unpack(go_on, 100, true).output.empty());
}

TEST(PpmHeader, EscapeByteChangesAndStaysForSolidItems) {
  const Bytes data = escape_heavy(5000);
  lztest::MemoryUnpacker unpacker;
  ppm::PpmEncoder encoder;
  Bytes first, second;
  encoder.begin_block(&first, true, 6, 1, 0x40);
  encoder.literals(data.data(), data.size());
  encoder.end_of_data();
  EXPECT_EQ(first[0], 0x80 | 0x40 | 0x20 | 5);
  EXPECT_EQ(first[2], 0x40);
  encoder.begin_block(&second, false, 0, 0);  // the same escape byte: no 0x40 flag
  EXPECT_EQ(second[0], 0x80);
  encoder.literals(data.data(), data.size());
  encoder.end_of_data();
  EXPECT_TRUE(unpacker.unpack(first, 5000, false).output == data);
  EXPECT_EQ(unpacker.unpacker().ppm_escape, 0x40);
  EXPECT_TRUE(unpacker.unpack(second, 5000, true).output == data);
  EXPECT_EQ(unpacker.unpacker().ppm_escape, 0x40);
  // A non-solid item starts again from escape byte 2.
  EXPECT_TRUE(unpacker.unpack(encode(data, 6, 1), 5000, false).output == data);
  EXPECT_EQ(unpacker.unpacker().ppm_escape, 2);
}

TEST(PpmSolid, ItemsContinueTheModel) {
  const Bytes a = text_bytes(40000, 21), b = text_bytes(20000, 22);
  ppm::PpmEncoder encoder;
  Bytes first, second;
  encoder.begin_block(&first, true, 8, 2);
  encoder.literals(a.data(), a.size());
  encoder.end_of_data();
  encoder.begin_block(&second, false, 0, 0);
  encoder.literals(b.data(), b.size());
  encoder.end_of_data();
  // The second item alone, with a fresh model, packs worse.
  EXPECT_LT(second.size(), encode(b, 8, 2).size() * 9 / 10);

  lztest::MemoryUnpacker unpacker;
  EXPECT_TRUE(unpacker.unpack(first, static_cast<int64_t>(a.size()), false).output == a);
  EXPECT_TRUE(unpacker.unpack(second, static_cast<int64_t>(b.size()), true).output == b);
}

// PPM, then an LZ block, then PPM again going on with the same model, in one item.
TEST(PpmBlocks, SwitchToLzAndBack) {
  const std::string one = "first the model: ppm ppm ppm ppm. ", two = "then lz literals, ",
                    three = "and the model again: ppm ppm ppm.";
  Bytes out;
  ppm::PpmEncoder encoder;
  encoder.begin_block(&out, true, 6, 1);
  encoder.literals(reinterpret_cast<const uint8_t*>(one.data()), one.size());
  encoder.end_block();

  lztest::LzStreamWriter lz;
  lz.tables(lztest::uniform_lengths());
  for (char ch : two) lz.literal(static_cast<uint8_t>(ch));
  lz.match(3, 2);  // "s, " again at distance 2 -> ", ," pattern
  lz.end_of_block(false, true);
  lz.bits.align();
  out.insert(out.end(), lz.bits.bytes().begin(), lz.bits.bytes().end());

  encoder.begin_block(&out, false, 0, 0);
  encoder.literals(reinterpret_cast<const uint8_t*>(three.data()), three.size());
  encoder.end_of_data();

  std::string expected = one + two;
  for (int i = 0; i < 3; i++) expected += expected[expected.size() - 2];
  expected += three;
  lztest::MemoryUnpacker unpacker;
  lztest::DecodedItem item = unpacker.unpack(out, static_cast<int64_t>(expected.size()), false);
  EXPECT_EQ(std::string(item.output.begin(), item.output.end()), expected);
  EXPECT_EQ(unpacker.unpacker().block_mode, block_ppm);
}

}  // namespace
