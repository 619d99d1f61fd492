// Writes an archive block by block: marker and main header, sub-blocks (the "CMT"
// comment), folders, files with their packed data, and the end-of-archive block.
//
// A file header is laid out before its data is packed (its size depends only on the flags
// and the name), written as a placeholder, and written again once the sizes and the CRC
// are known; the position then returns to the end of the data.
//
// With an ArchiveEncryption the data of every non-empty file is encrypted (flag 0x0004,
// a salt of its own, unpack version = the key version), and with encrypted headers every
// block after the main header is written as salt + encrypted header (main header flags
// 0x0080 and 0x0200 with encrypt_ver = the key version). Sub-blocks (the comment) are
// encrypted only together with the headers: the installer reads the comment, its
// installation script, before it asks for any password, and with encrypted headers it has
// asked for the password by the time it finds the comment.
//
// With a VolumeSequence the archive is split into volumes of at most `volume_size` bytes.
// Every volume starts with the marker and a main header with the new-numbering flag
// (0x0010) and ends with an end-of-archive block, flagged 0x0001 when another volume
// follows. A file's packed data runs on into the next volume when the current one is
// full: each part has a header of its own, flagged 0x0002 when the data continues and
// 0x0001 when it continues an earlier part. The header of a part that continues holds the
// CRC-32 of that part's packed bytes (as stored, so encrypted when the data is); the last
// part holds the CRC-32 of the file. Headers and sub-blocks are never split: a block that
// does not fit in what is left of a volume starts the next one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/times.h"
#include "qel/format/blocks.h"
#include "qel/format/names.h"
#include "qel/writer/encryption.h"
#include "qel/writer/packer.h"

namespace qel::writer {

// Where the archive goes. Failures throw QelError.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual void write(const void* data, size_t size) = 0;
  virtual uint64_t position() const = 0;
  virtual void seek(uint64_t position) = 0;
  // Hands on whatever the output still holds back; the writer calls it when a volume is
  // complete (before the next one) and at the end.
  virtual void flush() {}
};

// An archive held in memory.
class MemoryOutput : public ArchiveOutput {
 public:
  void write(const void* data, size_t size) override;
  uint64_t position() const override { return position_; }
  void seek(uint64_t position) override { position_ = position; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};

// The bytes of one item. Failures throw QelError.
class DataSource {
 public:
  virtual ~DataSource() = default;
  // Up to `size` bytes; 0 at the end.
  virtual size_t read(uint8_t* buffer, size_t size) = 0;
};

class MemorySource : public DataSource {
 public:
  explicit MemorySource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  size_t read(uint8_t* buffer, size_t size) override;

 private:
  std::vector<uint8_t> data_;
  size_t offset_ = 0;
};

// What a file or folder header says about the entry besides its data.
struct EntryMeta {
  format::NameField name;
  uint8_t host_os = 0;
  uint32_t attributes = 0;
  TimeValue mtime = {};  // local times; year 0: not stored
  TimeValue ctime = {};
  TimeValue atime = {};
};

// The volumes after the first one.
class VolumeSequence {
 public:
  virtual ~VolumeSequence() = default;
  // Finishes the current volume's output and returns the next one, empty and at 0.
  virtual ArchiveOutput& next_volume() = 0;
};

struct FileResult {
  uint64_t unpacked_size = 0;
  uint64_t packed_size = 0;
  uint32_t crc = 0;
};

// Whether a header needs the 64-bit size fields: an unpacked size of 0xFFFFFFFF and
// above (0xFFFFFFFF alone would read as "size not given"), or a packed size that may not
// fit in 32 bits.
bool needs_large_sizes(uint64_t unpacked_size, uint64_t max_packed_size);

class ArchiveWriter {
 public:
  // `encryption` (may be null) must outlive the writer.
  explicit ArchiveWriter(ArchiveOutput& out, const ArchiveEncryption* encryption = nullptr)
      : out_(&out), encryption_(encryption) {}
  // Volumes of at most `volume_size` bytes; `volumes` must outlive the writer.
  ArchiveWriter(ArchiveOutput& first, const ArchiveEncryption* encryption, VolumeSequence* volumes,
                uint64_t volume_size)
      : out_(&first), encryption_(encryption), volumes_(volumes), volume_size_(volume_size) {}

  // The marker and the main header.
  void begin(uint16_t main_flags);
  // A sub-block with its data packed by `packer` (sub-blocks are never solid).
  void add_sub_block(const std::string& name, const std::vector<uint8_t>& data, uint32_t sub_flags,
                     ItemPacker& packer, uint8_t host_os);
  // The archive comment: 8-bit text as it is, or UTF-16LE text (sub-block flag bit 0).
  void add_comment(const std::vector<uint8_t>& text, bool utf16, ItemPacker& packer, uint8_t host_os);
  void add_folder(const EntryMeta& meta);
  // Packs at most `size` bytes of `source` (fewer when it ends early). `progress` gets
  // the number of bytes read after each step.
  FileResult add_file(const EntryMeta& meta, uint64_t size, DataSource& source, ItemPacker& packer,
                      bool solid, const std::function<void(size_t)>& progress = nullptr);
  void end();
  // Volumes written so far (1 without volumes).
  int volume_count() const { return volume_count_; }

 private:
  class PartSink;
  // The header of the file part being written, where it is, and what was packed into it.
  struct Part {
    format::FileHeader header;
    uint64_t header_pos = 0;
    size_t header_size = 0;  // as built, before sealing
    uint64_t count = 0;
    uint32_t crc = 0xFFFFFFFFu;
  };

  void write(const std::vector<uint8_t>& bytes) { out_->write(bytes.data(), bytes.size()); }
  void write_volume_start();
  // The bytes a header takes in the archive (sealed when headers are encrypted).
  size_t block_size(size_t header_size) const;
  // Without volumes: as good as unlimited. With volumes: the bytes left in this volume
  // before its end block.
  uint64_t room() const;
  // Makes sure `bytes` fit in the current volume, starting the next one if not.
  void ensure_room(uint64_t bytes, const char* what);
  void next_volume();
  void begin_part(Part* part);
  // Writes the part's final header over its placeholder.
  void finish_part(Part* part, bool continues, uint32_t file_crc, uint64_t unpacked_size);
  // A block header after the main header, sealed when headers are encrypted.
  void write_block(const std::vector<uint8_t>& header);
  // Marks an item's header as encrypted (flags, a fresh salt, the key version as unpack
  // version) and derives the item's key.
  void mark_encrypted(format::FileHeader* h, KeyMaterial* key) const;

  ArchiveOutput* out_;
  const ArchiveEncryption* encryption_;
  VolumeSequence* volumes_ = nullptr;
  uint64_t volume_size_ = 0;
  uint16_t main_flags_ = 0;
  uint64_t volume_start_ = 0;  // position after the current volume's main header
  int volume_count_ = 1;
};

}  // namespace qel::writer
