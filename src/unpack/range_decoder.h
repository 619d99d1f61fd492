// RangeDecoder: the carry-less range decoder under the PPM model.
//
// The coder narrows [low, low + range) to the sub-range of each coded event: the model
// states the event's counts (low_count, high_count) out of `scale` (or out of 2^14 for
// binary contexts), count_scaled / count_shift14 tell which count the code value falls
// on, and advance narrows the range. normalize shifts in a byte whenever the top byte of
// the range is settled, or whenever the range has become too small (it is then cut down
// to the next 2^16 boundary instead of carrying). All arithmetic is unsigned 32-bit and
// wraps. An encoder that runs the same arithmetic on low and range writes the byte that
// the decoder reads at each shift.
#pragma once

#include <stdint.h>

class RangeDecoder {
 public:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;
  static constexpr int kBinaryBits = 14;  // scale of binary contexts: 2^14

  uint32_t low = 0, code = 0, range = 0;
  uint32_t low_count = 0, high_count = 0, scale = 0;  // the current event's sub-range
  // The range fell to 0: low sat on a 2^15 boundary when the range had to be cut, which
  // leaves nothing to cut down to. Nothing more can be decoded.
  bool failed = false;
  // The byte source (the unpacker's input buffer).
  int (*read_byte)(void* context) = nullptr;
  void* read_context = nullptr;

  static constexpr bool kDecoding = true;

  void init() {
    low = code = 0;
    range = 0xFFFFFFFFu;
    failed = false;
    for (int i = 0; i < 4; i++) code = (code << 8) | next();
  }
  // Divides the range by `scale`; the count the code value falls on (at least scale for
  // corrupt data). A range below the scale would leave nothing to divide by: 0xFFFFFFFF
  // then makes the caller fail.
  uint32_t count_scaled() {
    range /= scale;
    if (range == 0) return 0xFFFFFFFFu;
    return (code - low) / range;
  }
  uint32_t count_shift14() {
    range >>= kBinaryBits;
    return (code - low) / range;
  }
  void advance() {
    low += range * low_count;
    range *= high_count - low_count;
  }
  void normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBottom) break;
        range = (0u - low) & (kBottom - 1);
        if (range == 0) {
          failed = true;
          return;
        }
      }
      code = (code << 8) | next();
      range <<= 8;
      low <<= 8;
    }
  }

 private:
  uint32_t next() { return static_cast<uint32_t>(read_byte(read_context)); }
};
