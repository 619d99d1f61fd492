#include "unpack/bit_reader.h"

#include "app/errors.h"
#include "platform/runtime.h"

BitReader::BitReader() {
  buffer = static_cast<uint8_t*>(mem_alloc(kBitReaderBufferSize));
  if (!buffer) MemoryError();
}

BitReader::~BitReader() { mem_free(buffer); }

uint32_t read_varnum(BitReader& reader) {
  uint32_t d = reader.peek16();
  switch (d & 0xC000) {
    case 0:
      reader.skip_bits(6);
      return (d >> 10) & 0x0F;
    case 0x4000:
      if ((d & 0x3C00) == 0) {
        reader.skip_bits(14);
        return 0xFFFFFF00u | ((d >> 2) & 0xFF);
      }
      reader.skip_bits(10);
      return (d >> 6) & 0xFF;
    case 0x8000: {
      reader.skip_bits(2);
      uint32_t value = reader.peek16();
      reader.skip_bits(16);
      return value;
    }
    default: {
      reader.skip_bits(2);
      uint32_t high = reader.peek16();
      reader.skip_bits(16);
      uint32_t low = reader.peek16();
      reader.skip_bits(16);
      return (high << 16) | low;
    }
  }
}
