// Bit output, most significant bit first, as the decoder's bit reader consumes it.
#pragma once

#include <stdint.h>

#include <vector>

namespace lz {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}

  // Appends the low `count` bits of `value` (count 0..32), highest first.
  void put(uint32_t value, int count) {
    if (count == 0) return;
    if (count > 24) {
      put(value >> 16, count - 16);
      put(value & 0xFFFF, 16);
      return;
    }
    acc_ = (acc_ << count) | (value & ((1u << count) - 1));
    fill_ += count;
    while (fill_ >= 8) {
      fill_ -= 8;
      out_->push_back(static_cast<uint8_t>(acc_ >> fill_));
    }
  }

  // Pads with zero bits to the next byte boundary (table headers start on one).
  void align() {
    if (fill_ > 0) put(0, 8 - fill_);
  }

  // Bits written so far.
  uint64_t bit_count() const { return static_cast<uint64_t>(out_->size()) * 8 + fill_; }

  // Writes the partial last byte, zero-padded. Further puts are not allowed.
  void finish() { align(); }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;  // pending bits in the low `fill_` positions
  int fill_ = 0;      // 0..7 between calls
};

}  // namespace lz
