// Archive: the reader of the block format, on top of the file object.
//
// It finds the archive behind the program's code by scanning for the marker block, checks
// the main header, walks the block headers one by one (file headers, sub-blocks, the
// end-of-archive block, and any other type, which it skips by size), checks every
// header's CRC, decodes file names (OEM, encoded Unicode, UTF-8) and reads the archive
// comment. Position contract: after is_archive the file stands at the block after the main
// header; after read_header it stands right after the header bytes just read, and
// next_block_pos tells where the next block starts.
#pragma once

#include <stdint.h>

#include "archive/disk_file.h"
#include "archive/headers.h"
#include "crypt/key_derivation.h"
#include "extract/unpack_io.h"

struct ExtractOptions;

class Archive : public DiskFile {
 public:
  int64_t sfx_size = 0;         // position of the marker block
  int64_t cur_block_pos = 0;
  int64_t next_block_pos = 0;
  uint8_t cur_header_type = 0;
  uint16_t cur_head_crc = 0;    // base header of the last block read, whatever its type
  uint16_t cur_flags = 0;
  uint16_t cur_head_size = 0;
  MainHeader main_header;
  FileHeader file_header;
  FileHeader sub_header;
  EndHeader end_header;
  bool solid = false;
  bool has_comment = false;
  bool encrypted_headers = false;
  bool broken_header = false;
  bool main_header_crc_ok = false;  // the main header's CRC matched when it was read
  uint32_t header_crc = 0;      // CRC of the last header read, over all its bytes
  uint8_t headers_salt[8] = {};
  CipherState header_cipher;    // key state of encrypted headers
  ExtractOptions* commands;     // the run's options, or the internal default
  UnpackIO sub_io;              // data path of unpack_sub_block

  explicit Archive(ExtractOptions* options = nullptr);
  ~Archive();

  bool open_archive(const char* name, const wchar16* name_w);
  void check_archive(bool enable_broken);
  bool is_archive(bool enable_broken);
  int read_header();
  void seek_to_next();
  int search_block(uint8_t type);
  int search_sub_block(const char* name);
  // The archive comment as 8-bit text, on the heap (mem_alloc), zero-terminated.
  bool get_comment(char** text, int32_t* length);
  bool is_directory() const { return (file_header.flags & kFileDirectoryMask) == kFileDirectoryMask; }
  bool is_volume_label() const {
    return file_header.host_os <= kHostLastWindowsStyle && (file_header.file_attr & 0x08) != 0;
  }
  // The data of the sub-block just read, into `out` or into `dest`.
  bool unpack_sub_block(GrowArray<uint8_t>* out, DiskFile* dest);

 private:
  bool locate_marker();
  bool read_header_bytes(GrowArray<uint8_t>* buffer, int count, bool decrypt);
  bool start_header_decryption();
  // A header that does not decrypt to a valid one (wrong password): reported, file closed.
  int fail_encrypted_header();
  // `corrupt`: the header's fields run past its declared size, or a size is impossible.
  void parse_file_header(FileHeader* header, const GrowArray<uint8_t>& bytes, int* parsed_end, bool* corrupt);
  // Reports a header problem (message, argument, exit code) unless the reader only looks
  // ahead; a corrupt-header report also marks the archive as broken.
  void report(int message, const char* argument, int exit_code);
  ExtractOptions* own_options_;
  bool quiet_ = false;
  // Encrypted headers arrive in 16-byte units: the units read and decrypted for the
  // current header, and how many of their bytes the header has taken so far.
  GrowArray<uint8_t> header_units_;
  int header_units_used_ = 0;
};

// Reads the archive comment of a module file: resets the exit code, builds the CRC table,
// opens the archive without extraction options and returns the comment (heap copy,
// zero-terminated) and its length; false when there is none.
bool read_archive_comment(const char* module_file, char** text, int32_t* length);
