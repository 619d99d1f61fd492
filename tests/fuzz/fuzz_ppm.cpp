// Fuzz target of PPM blocks. The input is the packed data of one item, decoded as a
// non-solid item and then as a solid continuation of it, with the plain and with the fast
// paths (LZ blocks may follow a PPM block through escape code 0). Both must pass on the
// same bytes and stop at the same input position; raw bytes never go past the output
// limit. The model memory byte of a header with the reset bit is capped at 3 (4 MiB) so
// that an input costs milliseconds; the sizes above only change where the model restarts.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "support/lz_decode.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lztest::MemoryUnpacker* plain = new lztest::MemoryUnpacker(false);
  static lztest::MemoryUnpacker* fast = new lztest::MemoryUnpacker(true);
  memset(plain->unpacker().window, 0, Unpacker::kWindowSize);
  memset(fast->unpacker().window, 0, Unpacker::kWindowSize);
  // Every input starts without a model, so that it decodes the same on its own.
  plain->unpacker().ppm.stop();
  fast->unpacker().ppm.stop();

  std::vector<uint8_t> input(data, data + size);
  if (size >= 2 && (input[0] & 0xA0) == 0xA0) input[1] &= 3;

  const int64_t limits[2] = {INT64_C(1) << 20, static_cast<int64_t>(size % 4096) * 16};
  for (int pass = 0; pass < 2; pass++) {
    bool solid = pass == 1;
    lztest::DecodedItem a = plain->unpack(input.data(), input.size(), limits[pass], solid);
    lztest::DecodedItem b = fast->unpack(input.data(), input.size(), limits[pass], solid);
    check(a.output == b.output);
    check(a.written == b.written);
    check(a.packed_read == b.packed_read);
    const Unpacker& p = plain->unpacker();
    const Unpacker& f = fast->unpacker();
    check(p.input.byte_pos == f.input.byte_pos && p.win_pos == f.win_pos);
    check(p.block_mode == f.block_mode && p.ppm_escape == f.ppm_escape);
    bool filtered = p.filter_defs.size > 0;
    check(filtered || static_cast<int64_t>(a.output.size()) <= limits[pass]);
    check(a.packed_read <= static_cast<int64_t>(input.size()));
  }
  return 0;
}
