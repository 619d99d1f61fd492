#include "qel/format/blocks.h"

#include <algorithm>
#include <stdexcept>

#include "extract/crc32.h"
#include "qel/format/byte_writer.h"

namespace qel::format {

namespace {

// Starts a block: head_crc and head_size are placeholders until finish_block.
void begin_block(ByteWriter& out, uint8_t type, uint16_t flags) {
  out.u16(0);
  out.u8(type);
  out.u16(flags);
  out.u16(0);
}

// Fills in head_size (the whole header unless overridden) and then head_crc over bytes
// [2, crc_end); head_size lies inside that range, so it is patched first. A crc_end past
// the bytes written (a fixture with a wrong head_size) stops at the last byte.
std::vector<uint8_t> finish_block(ByteWriter& out, size_t crc_end, const HeaderOverrides& overrides) {
  if (!overrides.head_size && out.size() > 0xFFFF)
    throw std::length_error("block header longer than 65535 bytes");
  out.patch_u16(5, overrides.head_size ? *overrides.head_size : static_cast<uint16_t>(out.size()));
  std::vector<uint8_t> bytes = out.take();
  uint16_t crc = overrides.head_crc ? *overrides.head_crc
                                    : header_crc16(bytes.data(), std::min(crc_end, bytes.size()));
  bytes[0] = static_cast<uint8_t>(crc);
  bytes[1] = static_cast<uint8_t>(crc >> 8);
  return bytes;
}

}  // namespace

uint16_t header_crc16(const uint8_t* header, size_t crc_end) {
  if (crc_end <= 2) return static_cast<uint16_t>(~0xFFFFFFFFu);
  return static_cast<uint16_t>(~crc32(0xFFFFFFFFu, header + 2, crc_end - 2));
}

std::vector<uint8_t> build_main_header(const MainHeader& header) {
  ByteWriter out;
  begin_block(out, kMainHeaderType, header.flags);
  out.u16(header.reserved1);
  out.u32(header.reserved2);
  if (header.flags & kMainEncryptVersion) out.u8(header.encrypt_ver);
  // With the old-comment flag the reader takes only the first 13 bytes, and the CRC
  // covers just those.
  size_t crc_end = (header.flags & kMainOldComment) ? kMainHeaderSize : SIZE_MAX;
  out.bytes(header.old_comment);
  return finish_block(out, crc_end, header.overrides);
}

std::vector<uint8_t> build_file_header(const FileHeader& header) {
  ByteWriter out;
  begin_block(out, header.type, header.flags);
  out.u32(static_cast<uint32_t>(header.pack_size));
  out.u32(static_cast<uint32_t>(header.unp_size));
  out.u8(header.host_os);
  out.u32(header.file_crc);
  out.u32(header.file_time);
  out.u8(header.unp_ver);
  out.u8(header.method);
  if (!header.name_size && header.name.size() > 0xFFFF) throw std::length_error("name field too long");
  out.u16(header.name_size ? *header.name_size : static_cast<uint16_t>(header.name.size()));
  out.u32(header.file_attr);
  if (header.flags & kFileLargeSizes) {
    out.u32(static_cast<uint32_t>(header.pack_size >> 32));
    out.u32(static_cast<uint32_t>(header.unp_size >> 32));
  }
  out.bytes(header.name);
  out.bytes(header.sub_data);
  if (header.flags & kFileSalt) out.bytes(header.salt.data(), header.salt.size());
  if (header.flags & kFileExtendedTime) out.bytes(header.extended_time);
  // An old-style file comment closes the header; the CRC ends at the last field before it.
  size_t crc_end = SIZE_MAX;
  if (header.flags & kFileComment) {
    crc_end = out.size();
    out.bytes(header.file_comment);
  }
  return finish_block(out, crc_end, header.overrides);
}

std::vector<uint8_t> build_end_header(const EndHeader& header) {
  ByteWriter out;
  begin_block(out, kEndArchiveType, header.flags);
  if (header.flags & kEndDataCrc) out.u32(header.data_crc);
  if (header.flags & kEndVolumeNumber) out.u16(header.volume_number);
  // Encrypted headers recognise an end block by these zero bytes at its end.
  if (header.flags & kEndReservedSpace) out.zeros(7);
  return finish_block(out, SIZE_MAX, header.overrides);
}

std::vector<uint8_t> build_old_comment_block(const OldCommentBlock& block) {
  ByteWriter out;
  begin_block(out, kOldCommentType, block.flags);
  out.u16(block.unp_size);
  out.u8(block.unp_ver);
  out.u8(block.method);
  out.u16(block.comment_crc);
  out.bytes(block.comment);
  return finish_block(out, kOldCommentReadSize, block.overrides);
}

std::vector<uint8_t> build_raw_block(const RawBlock& block) {
  ByteWriter out;
  begin_block(out, block.type, block.flags);
  if (block.flags & kFlagDataSize) out.u32(block.data_size);
  out.bytes(block.body);
  return finish_block(out, SIZE_MAX, block.overrides);
}

}  // namespace qel::format
