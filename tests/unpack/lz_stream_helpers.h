// Shared helpers of the LZ decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/lz_decode.h"
#include "support/lz_stream_writer.h"

namespace lztest {

// The decoder state that the next (solid) item starts from, and where the input stopped:
// the plain and the fast paths must leave the same.
inline void expect_same_state(Unpacker& a, Unpacker& b) {
  EXPECT_EQ(a.input.byte_pos, b.input.byte_pos);
  EXPECT_EQ(a.input.bit_pos, b.input.bit_pos);
  EXPECT_EQ(a.input_end, b.input_end);
  EXPECT_EQ(a.win_pos, b.win_pos);
  EXPECT_EQ(a.flushed_pos, b.flushed_pos);
  EXPECT_TRUE(std::equal(a.recent_dists, a.recent_dists + 4, b.recent_dists));
  EXPECT_EQ(a.last_dist, b.last_dist);
  EXPECT_EQ(a.last_len, b.last_len);
  EXPECT_EQ(a.low_dist_repeat, b.low_dist_repeat);
  EXPECT_EQ(a.prev_low_dist, b.prev_low_dist);
  EXPECT_EQ(a.tables_valid, b.tables_valid);
}

// Decodes with the plain and with the fast paths on fresh decoders; both must agree in
// every observable (bytes, write sizes, CRC, the decoder's count, the packed bytes read and
// the state left behind). Returns the fast result.
inline DecodedItem decode_both(const std::vector<uint8_t>& packed, int64_t limit = INT64_C(1) << 40) {
  MemoryUnpacker plain(false), fast(true);
  DecodedItem a = plain.unpack(packed, limit, false);
  DecodedItem b = fast.unpack(packed, limit, false);
  EXPECT_EQ(a.output == b.output, true) << "outputs differ";
  EXPECT_EQ(a.writes, b.writes);
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(a.written, b.written);
  EXPECT_EQ(a.packed_read, b.packed_read);
  expect_same_state(plain.unpacker(), fast.unpacker());
  return b;
}

// Writes filler until the output model holds exactly `target` bytes: 1000 random literals
// first, then matches of distance 1000 (short of 0x2000, so no length bonus).
inline void fill_to(LzStreamWriter& w, size_t target, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  while (w.expected.size() < target && w.expected.size() < 1000)
    w.literal(static_cast<uint8_t>(rng()));
  while (w.expected.size() < target) {
    size_t left = target - w.expected.size();
    if (left < 3) {
      w.literal(static_cast<uint8_t>(rng()));
    } else {
      uint32_t len = left > 258 + 3 ? 258 : left <= 258 ? static_cast<uint32_t>(left) : 100;
      w.match(len, 1000);
    }
  }
}

inline std::vector<uint8_t> text_bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

}  // namespace lztest
