// BitReader: the bit input of the LZ decoder and of the filter records.
//
// Bits are read most significant first. The reader never checks the end of its buffer:
// whoever fills it keeps a margin behind the read position (the LZ decoder refills
// whenever fewer than 30 valid bytes lie ahead), so peek16 may always touch the three
// bytes at byte_pos.
#pragma once

#include <stdint.h>

class BitReader {
 public:
  static constexpr int32_t kBufferSize = 32768;

  int32_t byte_pos;  // index of the byte that holds the next unread bit
  int32_t bit_pos;   // bits of that byte already consumed, counted from its top bit (0..7)
  uint8_t* buffer;   // kBufferSize bytes, owned

  // Allocates the buffer (zeroed, so that reads past the valid data are repeatable);
  // running out of memory is the memory error.
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits without consuming them. Reads buffer[byte_pos .. byte_pos + 2].
  uint32_t peek16() const {
    uint32_t v = (static_cast<uint32_t>(buffer[byte_pos]) << 16) |
                 (static_cast<uint32_t>(buffer[byte_pos + 1]) << 8) | buffer[byte_pos + 2];
    return (v >> (8 - bit_pos)) & 0xFFFF;
  }

  // Consumes n bits (n may be 0 or larger than 8).
  void skip_bits(int n) {
    int32_t total = bit_pos + n;
    byte_pos += total >> 3;
    bit_pos = total & 7;
  }
};

// The variable-length numbers of filter records and filter code: 0..15 in 6 bits,
// 16..255 in 10 bits, 0xFFFFFF00..0xFFFFFFFF in 14 bits, any 16-bit value in 18 bits and
// any 32-bit value in 34 bits.
uint32_t read_varnum(BitReader& reader);
