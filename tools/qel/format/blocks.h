// Builders for every block of the archive format.
//
// Layout of an archive: an optional prefix (the self-extracting stub), the 7-byte marker,
// the main header, any sequence of blocks (file headers, each followed by its packed data;
// sub-blocks such as the "CMT" comment; old-style blocks), and an end-of-archive block.
// Every block starts with the 7-byte base header
//   head_crc u16 | head_type u8 | flags u16 | head_size u16
// and all fields are little-endian.
//
// The builders are literal: they write exactly the fields the caller's flags ask for, so
// that tests can also build inconsistent or damaged blocks. head_size and head_crc are
// computed unless an override asks for a deliberately wrong value. Each builder returns
// the header bytes only; packed data that follows a header is the caller's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <vector>

namespace qel::format {

// The marker block: "Qel!" 0x1A 0x07 0x00.
constexpr std::array<uint8_t, 7> kMarker = {0x51, 0x65, 0x6C, 0x21, 0x1A, 0x07, 0x00};
constexpr size_t kBaseHeaderSize = 7;
// Base header, pack_size, unp_size, host_os, file_crc, file_time, unp_ver, method,
// name_size, file_attr: the fixed part of file headers and sub-blocks.
constexpr size_t kFileHeaderFixedSize = 32;
// The main header without `encrypt_ver`, and the bytes of an old comment block that are
// read (and covered by the header CRC).
constexpr size_t kMainHeaderSize = 13;
constexpr size_t kOldCommentReadSize = 13;

// Block types.
constexpr uint8_t kMainHeaderType = 0x73;
constexpr uint8_t kFileHeaderType = 0x74;
constexpr uint8_t kOldCommentType = 0x75;
constexpr uint8_t kOldAuthenticityType = 0x76;  // old verification block
constexpr uint8_t kOldSignatureType = 0x79;     // old verification block
constexpr uint8_t kSubBlockType = 0x7A;
constexpr uint8_t kEndArchiveType = 0x7B;

// Any block: a 4-byte data size follows the base header. File headers and sub-blocks carry
// it too: their pack_size field is that data size.
constexpr uint16_t kFlagDataSize = 0x8000;

// Main header flags.
constexpr uint16_t kMainOldComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainEncryptVersion = 0x0200;

// File header and sub-block flags.
constexpr uint16_t kFileContinuedFromPrevious = 0x0001;
constexpr uint16_t kFileContinuedInNext = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileComment = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileDictionaryMask = 0x00E0;
constexpr uint16_t kFileDirectory = 0x00E0;  // all three dictionary bits
constexpr uint16_t kFileLargeSizes = 0x0100;
constexpr uint16_t kFileUnicodeName = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileVersioned = 0x0800;
constexpr uint16_t kFileExtendedTime = 0x1000;

// End-of-archive flags.
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndDataCrc = 0x0002;      // a 4-byte field follows the base header
constexpr uint16_t kEndReservedSpace = 0x0004;  // 7 zero bytes close the header
constexpr uint16_t kEndVolumeNumber = 0x0008;   // a 2-byte field follows

// Attribute styles of the host_os field: 0 to 2 keep DOS/Windows attributes, 3 and above
// hold the host's own (for Unix: the st_mode bits), replaced by plain folder or file
// attributes on extraction.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostWindows = 2;
constexpr uint8_t kHostUnix = 3;

// Methods are characters; "0" is stored, "1" to "5" the compression levels.
constexpr uint8_t kMethodStored = '0';
// Packing-format version written for every item: the LZ format of version 2.9.
constexpr uint8_t kUnpackVersion = 29;

// Sub-block attribute bit of a "CMT" sub-block: the comment is UTF-16LE.
constexpr uint32_t kCommentUtf16 = 0x1;

// Values that replace the computed ones, for failure fixtures.
struct HeaderOverrides {
  std::optional<uint16_t> head_crc;
  std::optional<uint16_t> head_size;
};

// Low 16 bits of the complemented CRC-32 (seeded with 0xFFFFFFFF) of header bytes
// [2, crc_end): the head_crc rule.
uint16_t header_crc16(const uint8_t* header, size_t crc_end);

struct MainHeader {
  uint16_t flags = 0;
  uint16_t reserved1 = 0;  // two unused fields, written as given
  uint32_t reserved2 = 0;
  uint8_t encrypt_ver = 0;                // written when flags has kMainEncryptVersion
  std::vector<uint8_t> old_comment;       // bytes after the 13 read ones; outside the CRC
                                          // when flags has kMainOldComment
  HeaderOverrides overrides;
};
std::vector<uint8_t> build_main_header(const MainHeader& header);

// File header (type 0x74) or sub-block (type 0x7A).
struct FileHeader {
  uint8_t type = kFileHeaderType;
  uint16_t flags = 0;
  uint64_t pack_size = 0;  // the high halves are written only with kFileLargeSizes
  uint64_t unp_size = 0;
  uint8_t host_os = kHostMsDos;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;  // DOS date-time
  uint8_t unp_ver = kUnpackVersion;
  uint8_t method = kMethodStored;
  uint32_t file_attr = 0;
  std::vector<uint8_t> name;                     // the raw name field
  std::optional<uint16_t> name_size;             // replaces name.size() in the field
  std::vector<uint8_t> sub_data;                 // sub-block data inside the header
  std::array<uint8_t, 8> salt = {};              // written with kFileSalt
  std::vector<uint8_t> extended_time;            // raw bytes, written with kFileExtendedTime
  std::vector<uint8_t> file_comment;             // written with kFileComment; outside the CRC
  HeaderOverrides overrides;
};
std::vector<uint8_t> build_file_header(const FileHeader& header);

struct EndHeader {
  uint16_t flags = 0;
  uint32_t data_crc = 0;       // written with kEndDataCrc
  uint16_t volume_number = 0;  // written with kEndVolumeNumber
  HeaderOverrides overrides;   // kEndReservedSpace appends the 7 zero bytes
};
std::vector<uint8_t> build_end_header(const EndHeader& header);

// Old comment block (type 0x75): the base header, 6 bytes that are read, then the comment.
struct OldCommentBlock {
  uint16_t flags = 0;
  uint16_t unp_size = 0;
  uint8_t unp_ver = 0;
  uint8_t method = kMethodStored;
  uint16_t comment_crc = 0;
  std::vector<uint8_t> comment;  // inside head_size, outside the CRC
  HeaderOverrides overrides;
};
std::vector<uint8_t> build_old_comment_block(const OldCommentBlock& block);

// Any other block type: the base header, with kFlagDataSize the 4-byte data size, then the
// body. The data itself (data_size bytes) follows the header and is the caller's.
struct RawBlock {
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t data_size = 0;
  std::vector<uint8_t> body;
  HeaderOverrides overrides;
};
std::vector<uint8_t> build_raw_block(const RawBlock& block);

}  // namespace qel::format
