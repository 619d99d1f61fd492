// Bit input, most significant bit first, without end checks (callers keep the margin).
#pragma once

#include <stdint.h>

constexpr int32_t kBitReaderBufferSize = 32768;

struct BitReader {
  int32_t byte_pos = 0;
  int32_t bit_pos = 0;
  uint8_t* buffer = nullptr;

  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits; reads buffer[byte_pos .. byte_pos + 2].
  uint32_t peek16() const {
    uint32_t v = (uint32_t(buffer[byte_pos]) << 16) | (uint32_t(buffer[byte_pos + 1]) << 8) |
                 buffer[byte_pos + 2];
    return (v >> (8 - bit_pos)) & 0xFFFF;
  }
  void skip_bits(int32_t n) {
    n += bit_pos;
    byte_pos += n >> 3;
    bit_pos = n & 7;
  }
};

uint32_t read_varnum(BitReader& reader);
