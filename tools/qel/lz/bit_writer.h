// Bit output, most significant bit first, as the decoder's bit reader consumes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lz {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}

  // Appends the low `count` bits of `value` (count 0..32), highest first. Whole 32-bit
  // words collect in a small buffer that goes to the output when it fills; up to 31 bits
  // wait in the accumulator.
  void put(uint32_t value, int count) {
    acc_ = (acc_ << count) | (value & ((uint64_t{1} << count) - 1));
    fill_ += count;
    if (fill_ >= 32) {
      fill_ -= 32;
      const uint32_t word = static_cast<uint32_t>(acc_ >> fill_);
      uint8_t* p = buf_ + used_;
      p[0] = static_cast<uint8_t>(word >> 24);
      p[1] = static_cast<uint8_t>(word >> 16);
      p[2] = static_cast<uint8_t>(word >> 8);
      p[3] = static_cast<uint8_t>(word);
      used_ += 4;
      if (used_ == sizeof buf_) flush_buffer();
    }
  }

  // Pads with zero bits to the next byte boundary (table headers start on one).
  void align() { put(0, (8 - (fill_ & 7)) & 7); }

  // Bits written so far.
  uint64_t bit_count() const { return (static_cast<uint64_t>(out_->size()) + used_) * 8 + fill_; }

  // Writes the bits still held, the partial last byte zero-padded. Further puts are not
  // allowed.
  void finish() {
    align();
    while (fill_ > 0) {
      fill_ -= 8;
      buf_[used_++] = static_cast<uint8_t>(acc_ >> fill_);  // room: used_ stays below the size
    }
    flush_buffer();
  }

 private:
  void flush_buffer() {
    out_->insert(out_->end(), buf_, buf_ + used_);
    used_ = 0;
  }

  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;  // pending bits in the low `fill_` positions (older bits above them)
  int fill_ = 0;      // 0..31 between calls
  uint32_t used_ = 0;  // bytes in buf_, a multiple of 4 between calls
  uint8_t buf_[256];
};

}  // namespace lz
