/*
 * Reads archive bytes back without the writer's code. walk_archive checks the marker, then steps
 * through blocks by their size fields, reading little-endian fields at fixed offsets. It checks
 * each header CRC over the span the block's type and flags select. decode_name_field turns a name
 * field into UTF-16 from the OEM code page, UTF-8 or the encoded form, which decode_encoded_name
 * expands against the OEM half. A malformed block fails the current test and ends the walk with
 * the blocks read so far.
 */
#include "writer/walker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/crc32.h"
#include "qel/format/utf.h"
#include "platform/os/os.h"

namespace writer_test {

namespace {

// Assembles `width` bytes from `at` as little-endian, the last byte first; bytes 34 12 with width
// 2 give 0x1234. b.at throws when the field runs past the end.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = v << 8 | b.at(at + i);
  return v;
}

uint16_t crc16_of(const std::vector<uint8_t>& b, size_t from, size_t to) {
  // A header CRC is the low 16 bits of the complemented CRC-32 started from all ones.
  return static_cast<uint16_t>(~crc32(0xFFFFFFFFu, b.data() + from, to - from));
}

std::u16string from_oem(const std::vector<uint8_t>& oem) {
  if (oem.empty()) return u"";
  std::u16string out(oem.size(), u'\0');
  // One UTF-16 unit per OEM byte is enough room; a failed conversion (zero or negative) leaves an
  // empty string.
  int n = os::multi_byte_to_wide(os::kCodePageOem, reinterpret_cast<const char*>(oem.data()),
                                 static_cast<int>(oem.size()), &out[0], static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// With the Unicode flag, a field without a zero byte is UTF-8. Otherwise the OEM name comes before
// the zero and the encoded bytes after it.
std::u16string decode_name_field(const std::vector<uint8_t>& field, bool unicode) {
  if (!unicode) return from_oem(field);
  auto zero = std::find(field.begin(), field.end(), 0);
  if (zero == field.end()) {
    std::u16string wide;
    EXPECT_TRUE(qel::format::utf8_to_utf16(std::string(field.begin(), field.end()), &wide));
    return wide;
  }
  return decode_encoded_name(std::vector<uint8_t>(field.begin(), zero), std::vector<uint8_t>(zero + 1, field.end()));
}

}  // namespace

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::u16string decode_encoded_name(const std::vector<uint8_t>& oem, const std::vector<uint8_t>& encoded) {
  const size_t limit = 1024;
  std::u16string out;
  if (encoded.empty()) return out;
  // The first encoded byte is the high byte that opcodes 1 and 3 put on their characters.
  uint8_t high = encoded[0];
  size_t in = 1;
  int supply = 0;
  uint8_t flags = 0;
  // Each flag byte gives four 2-bit opcodes, top bits first, and `supply` counts its unused bits;
  // flags 0x1B run the opcodes 0, 1, 2, 3.
  while (in < encoded.size() && out.size() < limit) {
    if (supply == 0) {
      flags = encoded[in++];
      supply = 8;
    }
    int op = flags >> 6;
    flags = static_cast<uint8_t>(flags << 2);
    supply -= 2;
    switch (op) {
      case 0:
        if (in >= encoded.size()) return out;
        out.push_back(encoded[in++]);
        break;
      case 1:
        if (in >= encoded.size()) return out;
        // Low byte plus the shared high byte: high 0x04 with 0x16 gives U+0416.
        out.push_back(static_cast<char16_t>(encoded[in++] + high * 256));
        break;
      case 2:
        if (in + 1 >= encoded.size()) return out;
        out.push_back(static_cast<char16_t>(encoded[in] | encoded[in + 1] << 8));
        in += 2;
        break;
      case 3: {
        if (in >= encoded.size()) return out;
        uint8_t length = encoded[in++];
        // Opcode 3 copies characters from the OEM name at the same position, length + 2 of them.
        // With the top bit set it copies (length & 0x7F) + 2, each plus `correction` modulo 256
        // and carrying the high byte. oem.at throws if the OEM name is shorter.
        if (length & 0x80) {
          if (in >= encoded.size()) return out;
          uint8_t correction = encoded[in++];
          for (int k = 0; k < (length & 0x7F) + 2 && out.size() < limit; k++)
            out.push_back(static_cast<char16_t>(((oem.at(out.size()) + correction) & 0xFF) + high * 256));
        } else {
          for (int k = 0; k < length + 2 && out.size() < limit; k++) out.push_back(oem.at(out.size()));
        }
        break;
      }
    }
  }
  // Caps the name at limit - 1, that is 1023 characters.
  if (out.size() >= limit) out.resize(limit - 1);
  return out;
}

std::vector<Block> walk_archive(const std::vector<uint8_t>& b, size_t marker_offset) {
  static const uint8_t kMarker[7] = {'Q', 'e', 'l', '!', 0x1A, 0x07, 0x00};
  std::vector<Block> blocks;
  if (b.size() < marker_offset + 7 || !std::equal(kMarker, kMarker + 7, b.begin() + marker_offset)) {
    ADD_FAILURE() << "no marker at " << marker_offset;
    return blocks;
  }
  size_t pos = marker_offset + 7;
  // Every header starts with a 2-byte CRC, a type byte, 2-byte flags and a 2-byte head size, so 7
  // bytes is the least a block can be.
  while (pos + 7 <= b.size()) {
    Block k;
    k.offset = pos;
    k.type = b[pos + 2];
    k.flags = static_cast<uint16_t>(le(b, pos + 3, 2));
    k.head_size = static_cast<uint16_t>(le(b, pos + 5, 2));
    // A head size under 7 would not even cover these fields, and the walk could not move past
    // them.
    if (k.head_size < 7 || pos + k.head_size > b.size()) {
      ADD_FAILURE() << "bad head_size at " << pos;
      return blocks;
    }
    size_t crc_end = pos + k.head_size;
    size_t next = pos + k.head_size;
    // File headers (0x74) and sub-blocks (0x7A) share one layout: 32 fixed bytes, then optional
    // high sizes, the name, 8 skipped bytes and the extended time.
    if (k.type == 0x74 || k.type == 0x7A) {
      k.pack_size = le(b, pos + 7, 4);
      k.unp_size = le(b, pos + 11, 4);
      k.host_os = b[pos + 15];
      k.file_crc = le(b, pos + 16, 4);
      k.file_time = le(b, pos + 20, 4);
      k.unp_ver = b[pos + 24];
      k.method = b[pos + 25];
      size_t name_size = le(b, pos + 26, 2);
      k.file_attr = le(b, pos + 28, 4);
      size_t at = pos + 32;
      if (k.flags & 0x0100) {
        k.pack_size |= static_cast<uint64_t>(le(b, at, 4)) << 32;
        k.unp_size |= static_cast<uint64_t>(le(b, at + 4, 4)) << 32;
        at += 8;
      }
      k.name_field.assign(b.begin() + at, b.begin() + at + name_size);
      at += name_size;
      if (k.type == 0x74) k.wide_name = decode_name_field(k.name_field, (k.flags & 0x0200) != 0);
      if (k.flags & 0x0400) at += 8;
      if (k.flags & 0x1000) {
        // Length of the extended time from its flag nibbles.
        uint16_t ext = static_cast<uint16_t>(le(b, at, 2));
        size_t length = 2;
        // Extended time: a 2-byte flag word, then for each nibble (top first) with bit 8 set, its
        // low 2 bits of bytes. All but the first add 4 more. Flag word 0xF000 gives 2 + 3 = 5
        // bytes.
        for (int i = 0; i < 4; i++) {
          int nibble = ext >> (12 - 4 * i) & 0xF;
          if (!(nibble & 8)) continue;
          length += (i > 0 ? 4 : 0) + (nibble & 3);
        }
        k.extended_time.assign(b.begin() + at, b.begin() + at + length);
        at += length;
      }
      // With flag 0x0008 the CRC covers the header only up to here.
      if (k.flags & 0x0008) crc_end = at;
      // The packed data follows the header, and the next block follows the data.
      next += k.pack_size;
      if (next > b.size()) {
        ADD_FAILURE() << "data past the end at " << pos;
        return blocks;
      }
      k.data.assign(b.begin() + pos + k.head_size, b.begin() + next);
    } else if (k.type == 0x73 && (k.flags & 0x0002)) {
      // A main header with flag 0x0002 has its CRC over its first 13 bytes only.
      crc_end = pos + 13;
    }
    k.crc_ok = crc16_of(b, pos + 2, crc_end) == le(b, pos, 2);
    blocks.push_back(k);
    pos = next;
    // The end-of-archive block ends the walk even when bytes follow it.
    if (k.type == 0x7B) break;
  }
  return blocks;
}

}  // namespace writer_test
