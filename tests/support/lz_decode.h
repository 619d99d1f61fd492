// Decoding LZ streams in memory: one Unpacker on an in-memory data path, for the decoder
// tests, the fuzz targets and the benchmarks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "extract/unpack_io.h"
#include "unpack/unpacker.h"

namespace lztest {

struct DecodedItem {
  std::vector<uint8_t> output;   // every byte passed on to the data path, in order
  std::vector<uint32_t> writes;  // the size of each write (where the decoder flushed)
  uint32_t crc = 0;              // CRC-32 of the output (complemented, as stored in headers)
  int64_t written = 0;           // the decoder's count, which includes bytes beyond the limit
  int64_t packed_read = 0;       // packed bytes the decoder asked for and got
};

class MemoryUnpacker {
 public:
  // capture = false keeps neither the output nor its CRC (for measuring the decoder alone).
  explicit MemoryUnpacker(bool fast = true, bool capture = true);
  ~MemoryUnpacker();
  MemoryUnpacker(const MemoryUnpacker&) = delete;
  MemoryUnpacker& operator=(const MemoryUnpacker&) = delete;

  // One item whose whole packed data is `packed`, continuing the previous item when solid.
  DecodedItem unpack(const uint8_t* packed, size_t size, int64_t output_limit, bool solid,
                     int version = 29);
  DecodedItem unpack(const std::vector<uint8_t>& packed, int64_t output_limit, bool solid,
                     int version = 29) {
    return unpack(packed.data(), packed.size(), output_limit, solid, version);
  }

  Unpacker& unpacker() { return *unpacker_; }
  UnpackIO& io() { return io_; }

 private:
  UnpackIO io_;
  Unpacker* unpacker_;
  bool capture_;
  DecodedItem* current_ = nullptr;
};

}  // namespace lztest
