// The tests' own reader of Windows programs, the judge of what `qel sfx` writes: it reads
// the headers and sections, checks that they hold together as a loader and signing tools
// expect, walks the resource tree and reads version resources. It shares no code with the
// writer under test.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace pe_test {

using Bytes = std::vector<uint8_t>;

struct ReadSection {
  std::string name;
  uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0, raw_offset = 0, characteristics = 0;
};

struct ReadImage {
  bool pe32_plus = false;
  uint32_t time_stamp = 0;
  uint32_t symbol_table = 0;
  uint32_t size_of_initialised_data = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t checksum = 0;
  size_t checksum_offset = 0;
  uint32_t file_alignment = 0, section_alignment = 0;
  std::vector<std::pair<uint32_t, uint32_t>> directories;  // address (or file offset), size
  std::vector<ReadSection> sections;

  // The raw bytes of the section that holds `address`; empty when none does.
  Bytes section_bytes(const Bytes& file, uint32_t address) const;
  int section_of(uint32_t address) const;
};

// Reads the headers and checks the structure: alignment of every section, sections in
// address order without overlap in memory or in the file, the image size, every data
// directory inside its section, a certificate table at the file's end, and the checksum.
// Returns the problems found (empty for a sound file).
std::vector<std::string> check_structure(const Bytes& file, ReadImage* image);

// The header checksum computed word by word, the simplest way.
uint32_t reference_checksum(const Bytes& file, size_t checksum_offset);

struct ReadResource {
  uint32_t type = 0;
  uint32_t id = 0;
  std::u16string name;  // empty when the entry has a number
  uint16_t language = 0;
  uint32_t code_page = 0;
  Bytes data;
};

// Every resource, in the order of the tree; false when the tree is damaged or its entries
// are not sorted as the loader's search needs.
bool read_resources(const Bytes& file, const ReadImage& image, std::vector<ReadResource>* out);

struct VersionInfo {
  uint16_t file_version[4] = {};
  uint16_t product_version[4] = {};
  std::string table;                          // e.g. "040904B0"
  std::map<std::string, std::string> texts;   // ASCII keys and values
  uint32_t translation = 0;
};
bool read_version(const Bytes& resource, VersionInfo* out);

}  // namespace pe_test
