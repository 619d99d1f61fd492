// A small independent reader of archives for checking what the writer produced: walks
// the blocks, checks every header CRC by the format's rules, and decodes names.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace writer_test {

struct Block {
  size_t offset = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  bool crc_ok = false;
  // File headers and sub-blocks:
  uint64_t pack_size = 0;
  uint64_t unp_size = 0;
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;
  uint8_t unp_ver = 0;
  uint8_t method = 0;
  uint32_t file_attr = 0;
  std::vector<uint8_t> name_field;
  std::u16string wide_name;  // decoded from the name field (OEM, encoded or UTF-8)
  std::vector<uint8_t> extended_time;
  std::vector<uint8_t> data;  // the packed data after the header
};

// Blocks after the marker at `marker_offset`; stops after the end-of-archive block or
// at the end of the bytes. Fails the current test on malformed input.
std::vector<Block> walk_archive(const std::vector<uint8_t>& bytes, size_t marker_offset = 0);

// The decoding rule of the encoded Unicode name: `oem` is the OEM name, `encoded` the
// bytes after its zero byte; at most 1023 characters come out.
std::u16string decode_encoded_name(const std::vector<uint8_t>& oem, const std::vector<uint8_t>& encoded);

std::vector<uint8_t> bytes_of(const std::string& text);

}  // namespace writer_test
