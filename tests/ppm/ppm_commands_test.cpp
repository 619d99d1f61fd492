// The escape commands of PPM blocks (matches, runs, filter records) and damaged streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/crc32.h"
#include "lzenc/test_data.h"
#include "qel/filters/filter_encoder.h"
#include "qel/ppm/ppm_encoder.h"
#include "support/lz_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWindow = Unpacker::kWindowSize;

// The encoder and a model of the output it asks for.
struct Stream {
  ppm::PpmEncoder encoder;
  Bytes packed;
  Bytes expected;

  explicit Stream(int order = 6) { encoder.begin_block(&packed, true, order, 1); }
  void literals(const Bytes& data) {
    encoder.literals(data.data(), data.size());
    expected.insert(expected.end(), data.begin(), data.end());
  }
  void copy(uint32_t len, uint32_t dist) {
    for (uint32_t i = 0; i < len; i++) expected.push_back(expected[expected.size() - dist]);
  }
  void match(uint32_t len, uint32_t dist) {
    encoder.match(len, dist);
    copy(len, dist);
  }
  void run(uint32_t len) {
    encoder.run(len);
    copy(len, 1);
  }
  lztest::DecodedItem decode(lztest::MemoryUnpacker& unpacker) {
    encoder.end_of_data();
    return unpacker.unpack(packed, static_cast<int64_t>(expected.size()), false);
  }
};

TEST(PpmCommands, MatchesRunsAndTheEscapeByteAsLiteral) {
  Stream s;
  s.literals(text_bytes(3000, 1));
  s.match(287, 3000);  // the longest match, from the first byte written
  s.match(32, 2);      // the shortest, overlapping itself
  s.run(4);
  s.run(259);
  s.literals({2, 2, 1, 2, 0, 2, 3, 2, 4, 2, 5});  // escape byte 2 before every command byte
  lztest::MemoryUnpacker unpacker;
  lztest::DecodedItem item = s.decode(unpacker);
  EXPECT_TRUE(item.output == s.expected);
  EXPECT_EQ(item.crc, ~crc32(0xFFFFFFFFu, s.expected.data(), s.expected.size()));
}

// Longest matches across the window end, the last one starting where fewer than 287 but
// at least 260 positions are free: the copy must hand on the waiting bytes first (the
// window's start has not been passed on yet when it wraps there).
TEST(PpmCommands, LongestMatchesAtTheWindowEndAndTheFlushBorder) {
  Stream s;
  s.literals(random_bytes(1000, 2));
  const uint32_t target = kWindow - 270;
  while (s.expected.size() + 287 + 32 <= target) s.match(287, 1000);
  uint32_t rest = target - static_cast<uint32_t>(s.expected.size());
  s.match(rest / 2, 999);
  s.match(rest - rest / 2, 1000);
  ASSERT_EQ(s.expected.size(), target);
  s.match(287, 1000);  // wraps: 270 bytes at the end, 17 at the start
  s.match(287, kWindow - 5);  // reaches back across the window end
  s.literals({'e', 'n', 'd'});
  lztest::MemoryUnpacker unpacker;
  lztest::DecodedItem item = s.decode(unpacker);
  ASSERT_EQ(item.output.size(), s.expected.size());
  EXPECT_TRUE(item.output == s.expected);
}

TEST(PpmCommands, FilterRecordReadThroughTheModel) {
  // Two interleaved ramps: the delta filter's case.
  Bytes data(6000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i % 2 ? i / 2 : 3 * (i / 2) + 7);
  FilterBlock block;
  block.start = 1000;
  block.length = 4000;
  block.kind = FilterKind::delta;
  block.channels = 2;
  FilterRecordState state;
  FilteredItem filtered = apply_filters(data.data(), data.size(), {block}, state);
  ASSERT_EQ(filtered.records.size(), 1u);
  ASSERT_EQ(filtered.records[0].position, 1000u);

  ppm::PpmEncoder encoder;
  Bytes packed;
  encoder.begin_block(&packed, true, 4, 1);
  encoder.literals(filtered.data.data(), 1000);
  encoder.filter_record(filtered.records[0].bytes);
  encoder.literals(filtered.data.data() + 1000, filtered.data.size() - 1000);
  encoder.end_of_data();

  lztest::MemoryUnpacker unpacker;
  lztest::DecodedItem item = unpacker.unpack(packed, static_cast<int64_t>(data.size()), false);
  EXPECT_TRUE(item.output == data);
  EXPECT_EQ(unpacker.unpacker().filter_defs.size, 1);
}

Bytes text_stream(const Bytes& data) {
  ppm::PpmEncoder encoder;
  Bytes packed;
  encoder.begin_block(&packed, true, 8, 1);
  encoder.literals(data.data(), data.size());
  encoder.end_of_data();
  return packed;
}

TEST(PpmDamage, TruncatedStreamEndsTheItemWithABadCrc) {
  const Bytes data = text_bytes(30000, 5);
  const Bytes packed = text_stream(data);
  const uint32_t good = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  lztest::MemoryUnpacker unpacker;
  for (size_t keep : {size_t{0}, size_t{1}, size_t{3}, packed.size() / 2, packed.size() - 5}) {
    SCOPED_TRACE(keep);
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(keep));
    lztest::DecodedItem item = unpacker.unpack(cut, static_cast<int64_t>(data.size()), false);
    EXPECT_LE(item.output.size(), data.size());
    EXPECT_NE(item.crc, good);
  }
}

// Damaged streams, each decoded as an item and then continued by a solid item: every run
// ends (the tests' time limit would catch a hang), stays within the output limit, and the
// sanitizer builds check that no access leaves the model's memory.
TEST(PpmDamage, FlippedBytesAndNoiseNeverEscapeTheModel) {
  const Bytes data = text_bytes(20000, 6);
  const Bytes packed = text_stream(data);
  const uint32_t good = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  lztest::MemoryUnpacker unpacker;
  uint64_t seed = 99;
  int damaged = 0;
  for (int trial = 0; trial < 60; trial++) {
    Bytes bad = packed;
    if (trial < 40) {
      for (int k = 0; k <= trial % 3; k++) {
        size_t at = 2 + next_random(seed) % (bad.size() - 2);
        bad[at] ^= static_cast<uint8_t>(1 + next_random(seed) % 255);
      }
    } else {
      // A valid header (reset, order bits from the trial, 1 MiB) and noise.
      bad = random_bytes(3000, seed + trial);
      bad[0] = static_cast<uint8_t>(0xA0 | (trial % 31 + 1));
      bad[1] = 0;
    }
    lztest::DecodedItem item = unpacker.unpack(bad, static_cast<int64_t>(data.size()), false);
    EXPECT_LE(item.output.size(), data.size());
    if (item.crc != good) damaged++;
    unpacker.unpack(packed, 1000, true);  // goes on from whatever state the damage left
  }
  EXPECT_GE(damaged, 55);
  // After all that a fresh item still decodes.
  EXPECT_TRUE(unpacker.unpack(packed, static_cast<int64_t>(data.size()), false).output == data);
}

}  // namespace
