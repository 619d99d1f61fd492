// A growing byte buffer with little-endian field writers, for building block headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qel::format {

class ByteWriter {
 public:
  void u8(uint8_t value) { data_.push_back(value); }
  void u16(uint16_t value) {
    u8(static_cast<uint8_t>(value));
    u8(static_cast<uint8_t>(value >> 8));
  }
  void u32(uint32_t value) {
    u16(static_cast<uint16_t>(value));
    u16(static_cast<uint16_t>(value >> 16));
  }
  void u64(uint64_t value) {
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(value >> 32));
  }
  void bytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + size);
  }
  void bytes(const std::vector<uint8_t>& data) { data_.insert(data_.end(), data.begin(), data.end()); }
  void bytes(const std::string& data) { bytes(data.data(), data.size()); }
  void zeros(size_t count) { data_.insert(data_.end(), count, 0); }

  // Overwrites a field already written; the field must lie inside the buffer.
  void patch_u16(size_t offset, uint16_t value) {
    data_.at(offset + 1);  // bounds check for the whole field
    data_[offset] = static_cast<uint8_t>(value);
    data_[offset + 1] = static_cast<uint8_t>(value >> 8);
  }

  size_t size() const { return data_.size(); }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t> take() { return std::move(data_); }

 private:
  std::vector<uint8_t> data_;
};

// Little-endian reads from a byte vector, for callers that inspect built headers.
inline uint16_t get_u16(const std::vector<uint8_t>& data, size_t offset) {
  return static_cast<uint16_t>(data.at(offset) | data.at(offset + 1) << 8);
}
inline uint32_t get_u32(const std::vector<uint8_t>& data, size_t offset) {
  return get_u16(data, offset) | static_cast<uint32_t>(get_u16(data, offset + 2)) << 16;
}

}  // namespace qel::format
