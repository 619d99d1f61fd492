// PeImage: the headers and sections of a Windows executable (PE32 or PE32+), held as its
// bytes, with the edits `qel sfx` makes to a stub before an archive is glued behind it:
// the old signature taken off, the time stamp set, the resource section replaced by one
// of a different size, and the header checksum.
//
// Layout of what is read: the MS-DOS header with the offset of the "PE\0\0" signature at
// 0x3C, the 20-byte file header, the optional header (its magic tells PE32 from PE32+;
// the two differ only in the width of some fields and therefore in where the later ones
// lie), its data directories, then one 40-byte header per section. Every offset and size
// is checked against the bytes before use; a file that does not hold together is refused
// with a reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qel::pe {

// The data directories this code looks at.
constexpr int kDirectoryResources = 2;
constexpr int kDirectorySecurity = 4;  // holds a file offset, not an address
constexpr int kDirectoryBaseRelocations = 5;

struct Section {
  std::string name;  // up to 8 characters
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
  uint32_t characteristics = 0;
};

struct DataDirectory {
  uint32_t address = 0;  // an address in the image (the security directory: a file offset)
  uint32_t size = 0;
};

class PeImage {
 public:
  // False with the reason in `error` when `bytes` is not a PE image this code can edit.
  bool parse(std::vector<uint8_t> bytes, std::string* error);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool pe32_plus() const { return pe32_plus_; }
  uint16_t machine() const;
  const std::vector<Section>& sections() const { return sections_; }
  uint32_t file_alignment() const { return file_alignment_; }
  uint32_t section_alignment() const { return section_alignment_; }
  int directory_count() const { return static_cast<int>(directory_count_); }
  DataDirectory directory(int index) const;
  void set_directory(int index, DataDirectory value);

  // The section that holds the address, or -1.
  int section_of(uint32_t address) const;
  // The file offset of `size` bytes at `address`, all inside one section's raw data; false
  // when they are not there.
  bool offset_of(uint32_t address, uint32_t size, size_t* offset) const;

  // Where the header checksum lies (the checksum covers the whole file, these four bytes
  // counted as zero).
  size_t checksum_offset() const { return optional_offset_ + 64; }
  uint32_t time_stamp() const;
  void set_time_stamp(uint32_t seconds);
  void set_checksum(uint32_t value);

  // A signature appended by a code-signing tool: the certificate table that the security
  // directory names, at the end of the file. Removes it with the directory entry. False
  // with a reason when the directory names something else than the file's tail.
  bool has_signature() const { return directory(kDirectorySecurity).size != 0; }
  bool strip_signature(std::string* error);

  // Replaces the raw data of section `index` by `data` (laid out for the section's
  // unchanged address), padded to the file alignment. Sections behind it may only hold the
  // base relocations: those move as whole sections, which is safe because nothing but
  // their data directory points into them. The section table, the image size, the size of
  // initialised data and the relocations' directory are updated; bytes behind the last
  // section (a symbol table) move along. False with a reason when the image does not
  // allow it.
  bool replace_section(int index, const std::vector<uint8_t>& data, std::string* error);

 private:
  uint32_t get32(size_t offset) const;
  void put32(size_t offset, uint32_t value);
  size_t directory_offset(int index) const { return directories_offset_ + 8 * static_cast<size_t>(index); }
  size_t section_header_offset(int index) const { return section_table_offset_ + 40 * static_cast<size_t>(index); }
  void write_section_header(int index);
  // The end of the raw data of every section.
  size_t end_of_sections() const;

  std::vector<uint8_t> bytes_;
  bool pe32_plus_ = false;
  size_t file_header_offset_ = 0;
  size_t optional_offset_ = 0;
  size_t directories_offset_ = 0;
  uint32_t directory_count_ = 0;
  size_t section_table_offset_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t size_of_headers_ = 0;
  std::vector<Section> sections_;
};

// The header checksum of a PE file, summed as the file is written: 16-bit little-endian
// words added with the carry folded back, the four checksum bytes counted as zero, and
// the file's length added at the end.
class PeChecksum {
 public:
  explicit PeChecksum(size_t checksum_offset) : checksum_offset_(checksum_offset) {}
  void add(const uint8_t* data, size_t size);
  uint32_t finish() const;

 private:
  size_t checksum_offset_;
  uint64_t position_ = 0;
  uint32_t sum_ = 0;
  int pending_ = -1;  // the low byte of a word whose high byte comes with the next call
};

// The checksum of a whole file held in memory.
uint32_t pe_checksum(const std::vector<uint8_t>& file, size_t checksum_offset);

}  // namespace qel::pe
