// Fuzz target of the LZ decoder. The input is the packed data of one item, decoded first
// as a non-solid item and then again as a solid continuation of it, each time with the
// plain and with the fast paths. Both paths must pass on exactly the same bytes, read the
// same input and leave the same state, and nothing beyond the output limit may be passed
// on except whole filtered blocks.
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
    check(a.packed_read == b.packed_read);
    // The state the next solid item would start from, and where the input stopped.
    const Unpacker& p = plain->unpacker();
    const Unpacker& f = fast->unpacker();
    check(p.input.byte_pos == f.input.byte_pos && p.input.bit_pos == f.input.bit_pos);
    check(p.win_pos == f.win_pos && p.flushed_pos == f.flushed_pos);
    check(memcmp(p.recent_dists, f.recent_dists, sizeof p.recent_dists) == 0);
    check(p.last_dist == f.last_dist && p.last_len == f.last_len);
    check(p.low_dist_repeat == f.low_dist_repeat && p.prev_low_dist == f.prev_low_dist);
    // Filtered blocks are passed on whole even past the limit; raw bytes never are.
    bool filtered = plain->unpacker().filter_defs.size > 0;
    check(filtered || static_cast<int64_t>(a.output.size()) <= limits[pass]);
    check(a.packed_read <= static_cast<int64_t>(size));
  }
  return 0;
}
