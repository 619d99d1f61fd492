/*
 * Parses and edits a Windows PE file held whole in memory. parse checks the MZ and PE headers and
 * records the offsets of the file header, optional header, data directories and section table,
 * along with a copy of each section header. The other PeImage methods read and write the bytes
 * through those offsets and need a successful parse first. replace_section rebuilds the file so
 * one section's data can change size, moving the sections behind it and updating the headers that
 * depend on them. PeChecksum computes the PE checksum over chunks of any size, counting the
 * checksum field as zero.
 */
#include "qel/pe/pe_image.h"

#include <string.h>

#include <algorithm>

namespace qel::pe {

namespace {

constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// The loader accepts no more sections than this.
constexpr uint16_t kMaxSections = 96;
constexpr int kMaxDirectories = 16;
constexpr uint32_t kSectionInitialisedData = 0x00000040;

// Rounds up to a multiple of alignment: align_up(0x1234, 0x200) is 0x1400.
uint32_t align_up(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// There is no bounds check; callers keep offset + 4 inside the bytes.
uint32_t PeImage::get32(size_t offset) const {
  const uint8_t* p = bytes_.data() + offset;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PeImage::put32(size_t offset, uint32_t value) {
  uint8_t* p = bytes_.data() + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// Takes the bytes even when it fails; every check reports through `error` and returns false.
bool PeImage::parse(std::vector<uint8_t> bytes, std::string* error) {
  bytes_ = std::move(bytes);
  sections_.clear();
  const size_t size = bytes_.size();
  auto fail = [&](const char* reason) {
    *error = reason;
    return false;
  };
  if (size < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') return fail("not a Windows program (no MZ header)");
  size_t pe = get32(0x3C);
  // pe is compared to size first so the subtraction cannot wrap; e_lfanew sits at 0x3C, inside the
  // 0x40 bytes checked above.
  if (pe > size || size - pe < 4 + kFileHeaderSize || memcmp(bytes_.data() + pe, "PE\0\0", 4) != 0)
    return fail("not a Windows program (no PE header)");
  file_header_offset_ = pe + 4;
  const uint8_t* fh = bytes_.data() + file_header_offset_;
  // NumberOfSections is at byte 2 of the file header and SizeOfOptionalHeader at byte 16.
  uint16_t section_count = static_cast<uint16_t>(fh[2] | fh[3] << 8);
  size_t optional_size = static_cast<size_t>(fh[16] | fh[17] << 8);
  optional_offset_ = file_header_offset_ + kFileHeaderSize;
  if (section_count == 0 || section_count > kMaxSections) return fail("a PE header with an unusable section count");
  if (optional_size > size - optional_offset_ || optional_size < 2) return fail("a PE optional header cut short");
  uint16_t magic = static_cast<uint16_t>(bytes_[optional_offset_] | bytes_[optional_offset_ + 1] << 8);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return fail("an optional header of an unknown kind");
  pe32_plus_ = magic == kMagicPe32Plus;
  // NumberOfRvaAndSizes lies at 92 in PE32 and at 108 in PE32+, whose image base and stack and
  // heap sizes are 8 bytes wide; the directories follow it.
  size_t count_at = pe32_plus_ ? 108 : 92;
  directories_offset_ = optional_offset_ + count_at + 4;
  if (count_at + 4 > optional_size) return fail("a PE optional header cut short");
  directory_count_ = get32(optional_offset_ + count_at);
  // Counts above 16 are cut to 16 rather than rejected.
  if (directory_count_ > kMaxDirectories) directory_count_ = kMaxDirectories;
  if (directories_offset_ + 8 * static_cast<size_t>(directory_count_) > optional_offset_ + optional_size)
    return fail("data directories beyond the optional header");
  // These three fields sit at the same offsets in PE32 and PE32+.
  section_alignment_ = get32(optional_offset_ + 32);
  file_alignment_ = get32(optional_offset_ + 36);
  size_of_headers_ = get32(optional_offset_ + 60);
  if (!power_of_two(section_alignment_) || !power_of_two(file_alignment_) || file_alignment_ > section_alignment_)
    return fail("unusable section or file alignment");
  section_table_offset_ = optional_offset_ + optional_size;
  // The table must fit both in the file and within SizeOfHeaders.
  if (section_table_offset_ + kSectionHeaderSize * section_count > std::min<size_t>(size, size_of_headers_))
    return fail("the section table does not fit in the headers");
  for (int i = 0; i < section_count; i++) {
    size_t at = section_header_offset(i);
    Section s;
    const char* name = reinterpret_cast<const char*>(bytes_.data() + at);
    // A name fills all 8 bytes without a terminating zero when it is 8 characters long.
    s.name.assign(name, strnlen(name, 8));
    s.virtual_size = get32(at + 8);
    s.virtual_address = get32(at + 12);
    s.raw_size = get32(at + 16);
    s.raw_offset = get32(at + 20);
    s.characteristics = get32(at + 36);
    // Sections with no file data skip the bounds check.
    if (s.raw_size != 0 && (s.raw_offset > size || s.raw_size > size - s.raw_offset))
      return fail("a section's data lies beyond the end of the file");
    sections_.push_back(s);
  }
  return true;
}

uint16_t PeImage::machine() const {
  return static_cast<uint16_t>(bytes_[file_header_offset_] | bytes_[file_header_offset_ + 1] << 8);
}

DataDirectory PeImage::directory(int index) const {
  // An index beyond the header's directory count reads as an empty directory, and set_directory
  // ignores it.
  if (index < 0 || index >= static_cast<int>(directory_count_)) return {};
  return {get32(directory_offset(index)), get32(directory_offset(index) + 4)};
}

void PeImage::set_directory(int index, DataDirectory value) {
  if (index < 0 || index >= static_cast<int>(directory_count_)) return;
  put32(directory_offset(index), value.address);
  put32(directory_offset(index) + 4, value.size);
}

int PeImage::section_of(uint32_t address) const {
  for (size_t i = 0; i < sections_.size(); i++) {
    const Section& s = sections_[i];
    // Either size may be the larger, so the section covers the greater: VA 0x1000 with sizes 0x800
    // and 0xA00 covers 0x1000 to 0x19FF.
    uint32_t extent = std::max(s.virtual_size, s.raw_size);
    if (address >= s.virtual_address && address - s.virtual_address < extent) return static_cast<int>(i);
  }
  return -1;
}

bool PeImage::offset_of(uint32_t address, uint32_t size, size_t* offset) const {
  int index = section_of(address);
  if (index < 0) return false;
  const Section& s = sections_[index];
  uint32_t inside = address - s.virtual_address;
  // The whole range must lie in the file data; bytes past raw_size exist only in memory and have
  // no offset.
  if (inside > s.raw_size || size > s.raw_size - inside) return false;
  *offset = static_cast<size_t>(s.raw_offset) + inside;
  return true;
}

uint32_t PeImage::time_stamp() const { return get32(file_header_offset_ + 4); }
void PeImage::set_time_stamp(uint32_t seconds) { put32(file_header_offset_ + 4, seconds); }
void PeImage::set_checksum(uint32_t value) { put32(checksum_offset(), value); }

size_t PeImage::end_of_sections() const {
  // Starts at SizeOfHeaders so a file whose sections hold no data still keeps its headers; the
  // result never exceeds the file size.
  size_t end = size_of_headers_;
  for (const Section& s : sections_)
    if (s.raw_size != 0) end = std::max(end, static_cast<size_t>(s.raw_offset) + s.raw_size);
  return std::min(end, bytes_.size());
}

bool PeImage::strip_signature(std::string* error) {
  DataDirectory security = directory(kDirectorySecurity);
  if (security.size == 0) return true;
  // The certificate table's address is a file offset, not a virtual address, and the table must be
  // the last thing in the file.
  size_t start = security.address;
  if (start < end_of_sections() || start > bytes_.size() || bytes_.size() - start != security.size) {
    *error = "its certificate table is not at the end of the file";
    return false;
  }
  // The signing tool pads the program to a multiple of 8 bytes before the table.
  size_t keep = start;
  // At most 7 zero bytes are dropped and never any section data: sections ending at 0x1235 with
  // the table at 0x1238 give a floor of 0x1235.
  size_t floor = std::max(end_of_sections(), start >= 7 ? start - 7 : 0);
  while (keep > floor && bytes_[keep - 1] == 0) keep--;
  bytes_.resize(keep);
  set_directory(kDirectorySecurity, {});
  return true;
}

// Only the four location fields are written back; name and characteristics stay as they are.
void PeImage::write_section_header(int index) {
  const Section& s = sections_[index];
  size_t at = section_header_offset(index);
  put32(at + 8, s.virtual_size);
  put32(at + 12, s.virtual_address);
  put32(at + 16, s.raw_size);
  put32(at + 20, s.raw_offset);
}

bool PeImage::replace_section(int index, const std::vector<uint8_t>& data, std::string* error) {
  const Section old = sections_[index];
  // A section that starts inside the headers or has no file data cannot be rebuilt this way.
  if (old.raw_size == 0 || old.raw_offset < size_of_headers_) {
    *error = "section " + old.name + " has no data in the file";
    return false;
  }
  // Every section behind this one, in address order; their data must follow in the file
  // in the same order, and each must be one that may move.
  std::vector<int> behind;
  for (size_t i = 0; i < sections_.size(); i++) {
    if (static_cast<int>(i) == index) continue;
    const Section& s = sections_[i];
    bool after_in_memory = s.virtual_address > old.virtual_address;
    bool after_in_file = s.raw_size != 0 && s.raw_offset >= old.raw_offset;
    // A section with no file data may lie anywhere in the file.
    if (after_in_memory != after_in_file && s.raw_size != 0) {
      *error = "its sections lie in the file in another order than in memory";
      return false;
    }
    if (after_in_memory) behind.push_back(static_cast<int>(i));
  }
  DataDirectory relocations = directory(kDirectoryBaseRelocations);
  const int relocations_section = relocations.size != 0 ? section_of(relocations.address) : -1;
  std::sort(behind.begin(), behind.end(),
            [&](int a, int b) { return sections_[a].virtual_address < sections_[b].virtual_address; });
  // Sorted by address, each moved section's data must start exactly where the previous one's ends,
  // so copying them in order keeps their layout.
  for (size_t k = 0; k < behind.size(); k++) {
    const Section& s = sections_[behind[k]];
    uint32_t previous_end = k == 0 ? old.raw_offset + old.raw_size
                                   : sections_[behind[k - 1]].raw_offset + sections_[behind[k - 1]].raw_size;
    if (s.raw_size != 0 && s.raw_offset != previous_end) {
      *error = "section " + s.name + " does not follow the one before it in the file";
      return false;
    }
    // Only the base relocations may move: their addresses are in their directory alone,
    // while code and data may hold addresses of any other section.
    bool holds_relocations = relocations_section == behind[k];
    bool others_point_here = false;
    for (int d = 0; d < directory_count(); d++) {
      // The security directory holds a file offset, and the relocation directory is adjusted
      // below, so neither ties a section in place.
      if (d == kDirectorySecurity || d == kDirectoryBaseRelocations) continue;
      DataDirectory dir = directory(d);
      if (dir.size != 0 && section_of(dir.address) == behind[k]) others_point_here = true;
    }
    if (!holds_relocations || others_point_here) {
      *error = "section " + s.name + " follows the resources and cannot be moved";
      return false;
    }
  }

  // The new file: everything before the section unchanged, the new data padded to the
  // file alignment, the moved sections, then whatever lay behind the last section.
  const size_t tail_start = end_of_sections();
  std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + old.raw_offset);
  out.insert(out.end(), data.begin(), data.end());
  // The new data is padded with zeros to the file alignment, and raw_size takes the padded length:
  // 0x1234 bytes at alignment 0x200 give 0x1400.
  out.resize(static_cast<size_t>(old.raw_offset) + align_up(data.size(), file_alignment_), 0);
  Section& replaced = sections_[index];
  replaced.raw_size = static_cast<uint32_t>(out.size() - old.raw_offset);
  replaced.virtual_size = static_cast<uint32_t>(data.size());
  // The sections behind start at the aligned end of the new data: address 0x5000 with 0x2345 bytes
  // puts the next at 0x8000, and an empty section still reserves one alignment unit.
  uint64_t next_address = align_up(static_cast<uint64_t>(replaced.virtual_address) +
                                       std::max<uint32_t>(replaced.virtual_size, 1), section_alignment_);
  for (int i : behind) {
    Section& s = sections_[i];
    if (next_address > 0xFFFFFFFFu) {
      *error = "the image would grow beyond 4 GiB";
      return false;
    }
    uint32_t moved_address = static_cast<uint32_t>(next_address);
    // The relocation directory shifts by as much as its section does, keeping its place inside the
    // section.
    if (i == relocations_section)
      relocations.address = relocations.address - s.virtual_address + moved_address;
    // A section with no file data moves only in memory.
    if (s.raw_size != 0) {
      size_t from = s.raw_offset;
      s.raw_offset = static_cast<uint32_t>(out.size());
      out.insert(out.end(), bytes_.begin() + from, bytes_.begin() + from + s.raw_size);
    }
    s.virtual_address = moved_address;
    next_address = align_up(static_cast<uint64_t>(moved_address) + std::max(s.virtual_size, s.raw_size),
                            section_alignment_);
  }
  if (out.size() > 0xFFFFFFFFu) {
    *error = "the program would grow beyond 4 GiB";
    return false;
  }
  const size_t tail_moved_to = out.size();
  // Whatever followed the last section, such as a symbol table, is appended after the moved data.
  out.insert(out.end(), bytes_.begin() + tail_start, bytes_.end());
  bytes_ = std::move(out);

  // The headers are rewritten only now, into the new bytes_, where the section table was copied
  // unchanged as part of everything before the section.
  for (int i : behind) write_section_header(i);
  write_section_header(index);
  set_directory(kDirectoryBaseRelocations, relocations);
  uint64_t image_end = 0;
  for (const Section& s : sections_)
    image_end = std::max<uint64_t>(image_end, static_cast<uint64_t>(s.virtual_address) + std::max(s.virtual_size, s.raw_size));
  // SizeOfImage, at optional header byte 56, becomes the aligned end of the highest section.
  put32(optional_offset_ + 56, align_up(image_end, section_alignment_));
  // SizeOfInitializedData, at byte 8, changes by the section's growth in file size.
  if (old.characteristics & kSectionInitialisedData)
    put32(optional_offset_ + 8, get32(optional_offset_ + 8) - old.raw_size + replaced.raw_size);
  // A COFF symbol table behind the sections moves with them.
  uint32_t symbols = get32(file_header_offset_ + 8);
  // It moves by the same distance as the rest of the tail.
  if (symbols != 0 && symbols >= tail_start)
    put32(file_header_offset_ + 8, static_cast<uint32_t>(symbols - tail_start + tail_moved_to));
  return true;
}

// Sums the file as little-endian 16-bit words with end-around carry; an odd byte left at the end
// of one chunk waits in pending_ and pairs with the next chunk's first byte, so words pair by file
// position whatever the chunk sizes.
void PeChecksum::add(const uint8_t* data, size_t size) {
  // The checksum field itself counts as zero.
  auto add_raw = [&](const uint8_t* p, size_t n) {
    size_t i = 0;
    if (pending_ >= 0 && n > 0) {
      sum_ += static_cast<uint32_t>(pending_ | p[0] << 8);
      pending_ = -1;
      i = 1;
    }
    uint64_t sum = 0;
    for (; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] | p[i + 1] << 8);
    if (i < n) pending_ = p[i];
    // Folded here so that the running sum stays small: the end-around carry makes the
    // order of folding irrelevant.
    sum += sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    sum_ = static_cast<uint32_t>(sum);
  };
  static const uint8_t kZeros[4] = {};
  // Each pass stops at the start or end of the checksum field, so its 4 bytes are summed as zeros
  // whatever chunk they fall in.
  while (size > 0) {
    uint64_t field = checksum_offset_;
    size_t n;
    if (position_ < field) {
      n = static_cast<size_t>(std::min<uint64_t>(size, field - position_));
      add_raw(data, n);
    } else if (position_ < field + 4) {
      n = static_cast<size_t>(std::min<uint64_t>(size, field + 4 - position_));
      add_raw(kZeros, n);
    } else {
      n = size;
      add_raw(data, n);
    }
    data += n;
    size -= n;
    position_ += n;
  }
}

uint32_t PeChecksum::finish() const {
  uint64_t sum = sum_;
  // An odd last byte counts as a word with a zero high byte.
  if (pending_ >= 0) sum += static_cast<uint32_t>(pending_);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The folded 16-bit sum plus the file length in bytes is the checksum.
  return static_cast<uint32_t>(sum + position_);
}

// checksum_offset is the file offset of the CheckSum field.
uint32_t pe_checksum(const std::vector<uint8_t>& file, size_t checksum_offset) {
  PeChecksum checksum(checksum_offset);
  checksum.add(file.data(), file.size());
  return checksum.finish();
}

}  // namespace qel::pe
