// The block headers of the archive format, as the reader keeps them.
//
// On disk every block after the 7-byte marker starts with the 7-byte base header:
//   0  2  head_crc   low 16 bits of the header CRC
//   2  1  head_type  block type
//   3  2  flags      type-specific; 0x8000 on any type: a 4-byte data size follows
//   5  2  head_size  size of the whole header, base header included (at least 7)
// All fields are little-endian.
#pragma once

#include <stdint.h>

#include "platform/grow_array.h"
#include "platform/times.h"
#include "platform/types.h"

// The marker block: "Qel!" 0x1A 0x07 0x00.
// The program's own image must never hold the whole marker, or the scan for the archive
// behind the program would find the program's constant first: the first two bytes are
// compared as values of their own, and only the rest is stored as a byte string.
constexpr uint8_t kMarkerByte0 = 0x51;
constexpr uint8_t kMarkerByte1 = 0x65;
constexpr uint8_t kMarkerTail[5] = {0x6C, 0x21, 0x1A, 0x07, 0x00};
constexpr int kMarkerSize = 7;
inline bool is_marker(const uint8_t* p) {
  if (p[0] != kMarkerByte0 || p[1] != kMarkerByte1) return false;
  for (int i = 0; i < 5; i++)
    if (p[i + 2] != kMarkerTail[i]) return false;
  return true;
}
constexpr int kBaseHeaderSize = 7;
// Marker plus a 13-byte main header: encrypted headers start at or after this offset.
constexpr int kFirstEncryptedBlock = 20;

enum BlockType : uint8_t {
  kMainHead = 0x73,
  kFileHead = 0x74,
  kOldCommentHead = 0x75,
  kOldVerifyHead1 = 0x76,
  kOldVerifyHead2 = 0x79,
  kSubHead = 0x7A,
  kEndHead = 0x7B,
};

// Any block type: a 4-byte data size follows the base header.
constexpr uint16_t kLongBlock = 0x8000;

// Main header flags.
constexpr uint16_t kMainOldComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainEncryptVersion = 0x0200;

// File and sub-block header flags.
constexpr uint16_t kFileSplitBefore = 0x0001;
constexpr uint16_t kFileSplitAfter = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileComment = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileDirectoryMask = 0x00E0;
constexpr uint16_t kFileLargeSizes = 0x0100;
constexpr uint16_t kFileUnicodeName = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileVersioned = 0x0800;
constexpr uint16_t kFileExtendedTime = 0x1000;

// End-of-archive flags.
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndDataCrc = 0x0002;
constexpr uint16_t kEndReservedSpace = 0x0004;
constexpr uint16_t kEndVolumeNumber = 0x0008;

// Fixed part of a file or sub-block header (base header included), before the optional
// high sizes: pack_size 4, unp_size 4, host_os 1, file_crc 4, file_time 4, unp_ver 1,
// method 1, name_size 2, file_attr 4.
constexpr int kFileHeadFixedSize = 32;

struct MainHeader {
  uint16_t head_crc;
  uint8_t head_type;
  uint16_t flags;
  uint16_t head_size;
  uint16_t reserved1;   // not used by this program
  uint32_t reserved2;   // not used by this program
  uint8_t encrypt_ver;  // present with kMainEncryptVersion
};

// File headers and sub-block headers share this layout.
struct FileHeader {
  uint16_t head_crc;
  uint8_t head_type;
  uint16_t flags;
  uint16_t head_size;
  uint32_t pack_size;
  uint32_t unp_size;
  uint8_t host_os;
  uint32_t file_crc;
  uint32_t file_time;
  uint8_t unp_ver;
  uint8_t method;
  uint16_t name_size;
  uint32_t file_attr;
  uint32_t high_pack_size;
  uint32_t high_unp_size;
  char file_name[kMaxName];       // OEM
  wchar16 file_name_w[kMaxName];  // empty when absent
  GrowArray<uint8_t> block_data;  // sub-block data stored inside the header
  uint8_t salt[8];
  TimeValue mtime, ctime, atime, arctime;
  int64_t full_pack_size;
  int64_t full_unp_size;
};

// An unpacked size of 0xFFFFFFFF without high parts is stored as 0x7FFFFFFF00000000: the
// writer did not know the size in advance, and the data decides where the item ends.
constexpr int64_t kUnpackedSizeNotGiven = 0x7FFFFFFF00000000LL;
inline bool unpacked_size_known(const FileHeader& header) {
  return (header.flags & kFileLargeSizes) || header.full_unp_size != kUnpackedSizeNotGiven;
}

// The most data of a sub-block that is unpacked into memory.
//   "CMT": the archive comment is the installation script with its texts and licence;
//          16 MiB is far beyond any script, and its UTF-16 form converts with 4 bytes per
//          character into at most 32 MiB.
//   "ACL" (and any other kind held in memory): a self-relative security descriptor, whose
//          two access control lists hold at most 64 KiB each and whose owner and group
//          are a few dozen bytes.
constexpr int64_t kMaxCommentSize = 16 << 20;
constexpr int64_t kMaxDescriptorSize = 256 << 10;

struct EndHeader {
  uint16_t flags;
};

// Host systems whose attributes are DOS/Windows attributes (restored as they are).
constexpr uint8_t kHostLastWindowsStyle = 2;
// The Unix host: `file_attr` holds the entry's st_mode.
constexpr uint8_t kHostUnix = 3;
