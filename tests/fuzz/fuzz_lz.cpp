// Fuzz target of the LZ decoder. The input is the packed data of one item, decoded first
// as a non-solid item and then again as a solid continuation of it, each time with the
// plain and with the fast paths. Both paths must pass on exactly the same bytes, and
// nothing beyond the output limit may be passed on.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/lz_decode.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lztest::MemoryUnpacker* plain = new lztest::MemoryUnpacker(false);
  static lztest::MemoryUnpacker* fast = new lztest::MemoryUnpacker(true);
  // Every input starts from a zeroed window, so that it decodes the same on its own.
  memset(plain->unpacker().window, 0, Unpacker::kWindowSize);
  memset(fast->unpacker().window, 0, Unpacker::kWindowSize);

  // The first limit lies beyond most outputs, the second one cuts the solid pass short.
  const int64_t limits[2] = {INT64_C(1) << 20, static_cast<int64_t>(size % 4096) * 16};
  for (int pass = 0; pass < 2; pass++) {
    bool solid = pass == 1;
    lztest::DecodedItem a = plain->unpack(data, size, limits[pass], solid);
    lztest::DecodedItem b = fast->unpack(data, size, limits[pass], solid);
    check(a.output == b.output);
    check(a.writes == b.writes);
    check(a.written == b.written);
    check(a.crc == b.crc);
    check(static_cast<int64_t>(a.output.size()) <= limits[pass]);
    check(a.packed_read <= static_cast<int64_t>(size));
  }
  return 0;
}
