// RangeEncoder: the encoder side of the carry-less range coder under the PPM model.
//
// It runs exactly the arithmetic of the decoder (unpack/range_decoder.h) on low and range,
// so that each byte it shifts out is the byte the decoder shifts in at the same moment.
// The coding steps of ppm_coding.h drive it through the same interface as the decoder.
#pragma once

#include <stdint.h>

#include <vector>

namespace ppm {

class RangeEncoder {
 public:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;
  static constexpr bool kDecoding = false;

  uint32_t low = 0, range = 0xFFFFFFFFu;
  uint32_t low_count = 0, high_count = 0, scale = 0;
  // The event cannot be coded (the range fell to 0); the decoder would fail at the same
  // point, so the stream must not be used.
  bool failed = false;

  explicit RangeEncoder(std::vector<uint8_t>* out = nullptr) : out_(out) {}
  void start(std::vector<uint8_t>* out) {
    out_ = out;
    low = 0;
    range = 0xFFFFFFFFu;
    failed = false;
  }
  uint32_t count_scaled() {
    range /= scale;
    if (range == 0) failed = true;
    return 0;
  }
  uint32_t count_shift14() {
    range >>= 14;
    return 0;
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
      out_->push_back(static_cast<uint8_t>(low >> 24));
      range <<= 8;
      low <<= 8;
    }
  }
  // The last four bytes: the decoder has then read exactly what was written.
  void flush() {
    for (int i = 0; i < 4; i++) {
      out_->push_back(static_cast<uint8_t>(low >> 24));
      low <<= 8;
    }
  }

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace ppm
