/*
 * Owns the reader's buffer and decodes variable-length numbers: each is read by peeking 16 bits,
 * and only the bits that its two-bit prefix says it used are consumed.
 */
#include "unpack/bit_reader.h"

#include "platform/runtime.h"

BitReader::BitReader() : byte_pos(0), bit_pos(0) {
  buffer = static_cast<uint8_t*>(mem_alloc_or_die(kBufferSize));
  __builtin_memset(buffer, 0, kBufferSize);
}

BitReader::~BitReader() { mem_free(buffer); }

uint32_t read_varnum(BitReader& reader) {
  uint32_t d = reader.peek16();
  switch (d >> 14) {
    case 0:  // 00 vvvv
      reader.skip_bits(6);
      return (d >> 10) & 0x0F;
    // Peek 0x5000 gives prefix 01, nonzero bits 0x1000, and value (0x5000 >> 6) & 0xFF = 0x40 in
    // 10 bits.
    case 1:  // 01 then either 0000 and 8 bits of a value just below 2^32, or 8 bits
      if ((d & 0x3C00) == 0) {
        reader.skip_bits(14);
        return 0xFFFFFF00u | ((d >> 2) & 0xFF);
      }
      reader.skip_bits(10);
      return (d >> 6) & 0xFF;
    case 2: {  // 10 and 16 bits
      reader.skip_bits(2);
      uint32_t value = reader.peek16();
      reader.skip_bits(16);
      return value;
    }
    default: {  // 11 and 32 bits, high half first
      reader.skip_bits(2);
      uint32_t high = reader.peek16();
      reader.skip_bits(16);
      uint32_t low = reader.peek16();
      reader.skip_bits(16);
      return (high << 16) | low;
    }
  }
}
