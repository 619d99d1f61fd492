/*
 * Parses PE images and checks them for the tests. check_structure reads the headers, the section
 * table and the data directories into a ReadImage and lists every layout rule the file breaks.
 * read_resources and read_version then decode the resource tree and a version block. The ReadImage
 * must be filled by check_structure first, since section_of and read_resources rely on its
 * sections and directories. Numeric fields are read through u16 and u32, which yield zero for
 * bytes past the buffer's end.
 */
#include "pe/pe_reader.h"

#include <string.h>

#include <algorithm>

namespace pe_test {

namespace {

// A field partly past the end reads as zero; u32 is built from two of these, so each of its halves
// drops to zero on its own.
uint16_t u16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0; }
uint32_t u32(const Bytes& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }
uint32_t align(uint64_t value, uint32_t to) { return static_cast<uint32_t>((value + to - 1) / to * to); }

}  // namespace

// A section covers the larger of its virtual and raw sizes. Returns the first section in table
// order that contains the address, or -1.
int ReadImage::section_of(uint32_t address) const {
  for (size_t i = 0; i < sections.size(); i++) {
    const ReadSection& s = sections[i];
    if (address >= s.virtual_address && address < s.virtual_address + std::max(s.virtual_size, s.raw_size))
      return static_cast<int>(i);
  }
  return -1;
}

// Returns the whole raw data of the containing section, not the bytes from the address on. The
// result is empty when no section holds the address or its raw data runs past the file.
Bytes ReadImage::section_bytes(const Bytes& file, uint32_t address) const {
  int i = section_of(address);
  if (i < 0) return {};
  const ReadSection& s = sections[i];
  if (s.raw_offset + static_cast<size_t>(s.raw_size) > file.size()) return {};
  return Bytes(file.begin() + s.raw_offset, file.begin() + s.raw_offset + s.raw_size);
}

// Sums the 16-bit little-endian words, folding the carry back in after each addition, skipping the
// four checksum bytes and taking an odd last byte alone; then adds the file length. For bytes 01
// 02 03 with the checksum field elsewhere: 0x0201 + 0x0003 = 0x0204, plus length 3 gives 0x0207.
uint32_t reference_checksum(const Bytes& file, size_t checksum_offset) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i >= checksum_offset && i < checksum_offset + 4) continue;
    uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + static_cast<uint32_t>(file.size());
}

// A missing signature or an unknown optional-header magic stops the checks with that one problem.
// Past those checks, every rule is tested and all problems are collected.
std::vector<std::string> check_structure(const Bytes& file, ReadImage* image) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& text) { problems.push_back(text); };
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return {"no MZ header"};
  size_t pe = u32(file, 0x3C);
  if (pe + 24 > file.size() || memcmp(file.data() + pe, "PE\0\0", 4) != 0) return {"no PE signature"};
  size_t fh = pe + 4;
  size_t count = u16(file, fh + 2);
  image->time_stamp = u32(file, fh + 4);
  image->symbol_table = u32(file, fh + 8);
  size_t optional = fh + 20;
  size_t optional_size = u16(file, fh + 16);
  uint16_t magic = u16(file, optional);
  // 0x10B is PE32 and 0x20B is PE32+; the fields read below sit at the same offsets in both, up to
  // the data directories.
  if (magic != 0x10B && magic != 0x20B) return {"unknown optional header"};
  image->pe32_plus = magic == 0x20B;
  image->size_of_initialised_data = u32(file, optional + 8);
  image->section_alignment = u32(file, optional + 32);
  image->file_alignment = u32(file, optional + 36);
  image->size_of_image = u32(file, optional + 56);
  image->size_of_headers = u32(file, optional + 60);
  image->checksum_offset = optional + 64;
  image->checksum = u32(file, optional + 64);
  size_t dirs = optional + (image->pe32_plus ? 112 : 96);
  uint32_t dir_count = u32(file, dirs - 4);
  image->directories.clear();
  for (uint32_t i = 0; i < dir_count && i < 16; i++)
    image->directories.emplace_back(u32(file, dirs + 8 * i), u32(file, dirs + 8 * i + 4));
  // The section table is found through the declared optional-header size, not the format's usual
  // size.
  size_t table = optional + optional_size;
  image->sections.clear();
  for (size_t i = 0; i < count; i++) {
    size_t at = table + 40 * i;
    ReadSection s;
    s.name.assign(reinterpret_cast<const char*>(file.data() + at), strnlen(reinterpret_cast<const char*>(file.data() + at), 8));
    s.virtual_size = u32(file, at + 8);
    s.virtual_address = u32(file, at + 12);
    s.raw_size = u32(file, at + 16);
    s.raw_offset = u32(file, at + 20);
    s.characteristics = u32(file, at + 36);
    image->sections.push_back(s);
  }
  if (table + 40 * count > image->size_of_headers) problem("the section table runs past the headers");

  const uint32_t fa = image->file_alignment, sa = image->section_alignment;
  // Sections must come in ascending, non-overlapping order in memory, the first at or after the
  // headers rounded to the section alignment. With 0x400 bytes of headers and 0x1000 alignment, a
  // first section at 0x1000 passes. Each section's end is its larger size, rounded up.
  uint64_t memory_end = align(image->size_of_headers, sa);
  uint64_t file_end = image->size_of_headers;
  for (const ReadSection& s : image->sections) {
    uint32_t extent = std::max(s.virtual_size, s.raw_size);
    if (s.virtual_address % sa) problem(s.name + ": address not aligned");
    if (s.virtual_address < memory_end) problem(s.name + ": overlaps the section before it in memory");
    memory_end = align(static_cast<uint64_t>(s.virtual_address) + extent, sa);
    // Sections without file data skip the file checks and leave file_end unchanged.
    if (s.raw_size == 0) continue;
    if (s.raw_offset % fa || s.raw_size % fa) problem(s.name + ": data not aligned in the file");
    if (s.raw_offset < file_end) problem(s.name + ": overlaps the data before it in the file");
    if (s.raw_offset + static_cast<uint64_t>(s.raw_size) > file.size()) problem(s.name + ": data past the file's end");
    file_end = s.raw_offset + static_cast<uint64_t>(s.raw_size);
  }
  // Compared with the aligned end of the last section in table order.
  if (image->size_of_image != memory_end) problem("SizeOfImage is not the end of the last section");
  for (size_t d = 0; d < image->directories.size(); d++) {
    auto [address, size] = image->directories[d];
    if (size == 0) continue;
    // Directory 4, the certificate table, holds a file offset rather than an address and must end
    // exactly at the file's end.
    if (d == 4) {
      if (address + static_cast<uint64_t>(size) != file.size()) problem("the certificate table is not at the end");
      continue;
    }
    // Every other nonempty directory must lie inside one section's extent.
    int s = image->section_of(address);
    if (s < 0 || address + static_cast<uint64_t>(size) >
                     image->sections[s].virtual_address + static_cast<uint64_t>(std::max(image->sections[s].virtual_size, image->sections[s].raw_size)))
      problem("data directory " + std::to_string(d) + " is not inside a section");
  }
  // A symbol table, when present, must start at or after the end of the last section data.
  if (image->symbol_table != 0 && image->symbol_table < file_end) problem("the symbol table lies inside the sections");
  if (image->checksum != reference_checksum(file, image->checksum_offset)) problem("the checksum is wrong");
  return problems;
}

// Returns true with no resources when directory 2 is absent or empty, and false on any entry that
// breaks the layout or the sort order. Tree offsets are relative to the tree's start; `at` turns
// them into file offsets through the section that holds the tree.
bool read_resources(const Bytes& file, const ReadImage& image, std::vector<ReadResource>* out) {
  out->clear();
  if (image.directories.size() <= 2 || image.directories[2].second == 0) return true;
  uint32_t base = image.directories[2].first;
  int section = image.section_of(base);
  if (section < 0) return false;
  const ReadSection& s = image.sections[section];
  size_t start = s.raw_offset + (base - s.virtual_address);
  auto at = [&](size_t offset) { return start + offset; };
  // Name fields carry the high bit, and their low bits point at a 16-bit length followed by that
  // many UTF-16 units.
  auto name_of = [&](uint32_t field) {
    std::u16string name;
    size_t p = at(field & 0x7FFFFFFF);
    size_t length = u16(file, p);
    for (size_t i = 0; i < length; i++) name += static_cast<char16_t>(u16(file, p + 2 + 2 * i));
    return name;
  };
  // Entries of one directory: names sorted, then numbers sorted.
  auto sorted = [&](size_t dir) {
    size_t named = u16(file, at(dir) + 12), ids = u16(file, at(dir) + 14);
    for (size_t i = 1; i < named + ids; i++) {
      uint32_t a = u32(file, at(dir) + 16 + 8 * (i - 1)), b = u32(file, at(dir) + 16 + 8 * i);
      if (i < named && !(name_of(a) < name_of(b))) return false;
      if (i > named && !((a & 0xFFFF) < (b & 0xFFFF))) return false;
      if ((i - 1 < named) != ((a & 0x80000000u) != 0)) return false;
    }
    return true;
  };
  if (!sorted(0)) return false;
  size_t types = u16(file, at(0) + 12) + u16(file, at(0) + 14);
  for (size_t t = 0; t < types; t++) {
    uint32_t type_id = u32(file, at(0) + 16 + 8 * t);
    uint32_t type_dir = u32(file, at(0) + 16 + 8 * t + 4);
    // Types must be numeric and point at subdirectories.
    if (!(type_dir & 0x80000000u) || (type_id & 0x80000000u)) return false;
    type_dir &= 0x7FFFFFFF;
    if (!sorted(type_dir)) return false;
    size_t names = u16(file, at(type_dir) + 12) + u16(file, at(type_dir) + 14);
    for (size_t n = 0; n < names; n++) {
      uint32_t name_id = u32(file, at(type_dir) + 16 + 8 * n);
      uint32_t lang_dir = u32(file, at(type_dir) + 16 + 8 * n + 4);
      if (!(lang_dir & 0x80000000u)) return false;
      lang_dir &= 0x7FFFFFFF;
      if (!sorted(lang_dir)) return false;
      // Only the numbered count is read, since languages are ids.
      size_t langs = u16(file, at(lang_dir) + 14);
      for (size_t l = 0; l < langs; l++) {
        ReadResource r;
        r.type = type_id;
        if (name_id & 0x80000000u)
          r.name = name_of(name_id);
        else
          r.id = name_id;
        r.language = static_cast<uint16_t>(u32(file, at(lang_dir) + 16 + 8 * l));
        uint32_t entry = u32(file, at(lang_dir) + 16 + 8 * l + 4);
        // A language entry must point at a data entry rather than another directory; the data
        // entry holds address, size and code page.
        if (entry & 0x80000000u) return false;
        uint32_t data_address = u32(file, at(entry));
        uint32_t size = u32(file, at(entry) + 4);
        r.code_page = u32(file, at(entry) + 8);
        int ds = image.section_of(data_address);
        if (ds < 0) return false;
        // The data address is translated through its own section, which can differ from the one
        // holding the tree.
        size_t offset = image.sections[ds].raw_offset + (data_address - image.sections[ds].virtual_address);
        if (offset + size > file.size()) return false;
        r.data.assign(file.begin() + offset, file.begin() + offset + size);
        out->push_back(std::move(r));
      }
    }
  }
  return true;
}

// The root must be VS_VERSION_INFO with a 52-byte fixed block starting with 0xFEEF04BD. Among its
// children, a StringFileInfo fills the texts and a VarFileInfo fills the translation. A malformed
// node makes the function return false, possibly after some of `out` has been written.
bool read_version(const Bytes& b, VersionInfo* out) {
  // A node: length, value length, kind, key (UTF-16, zero-terminated), padding, value,
  // padding, children up to its length.
  struct Node {
    size_t start, end, value;
    uint16_t value_length, kind;
    std::string key;
  };
  // Keys are UTF-16, narrowed unit by unit to char. The value starts at the next 4-byte boundary
  // of the buffer after the key's terminator: a 15-character key at 0 ends at 36, its terminator
  // at 38, and the value starts at 40. A node is rejected when its length is zero or it ends past
  // the buffer.
  auto node_at = [&](size_t start, Node* n) {
    if (start + 6 > b.size()) return false;
    n->start = start;
    n->end = start + u16(b, start);
    n->value_length = u16(b, start + 2);
    n->kind = u16(b, start + 4);
    size_t p = start + 6;
    n->key.clear();
    while (p + 2 <= b.size() && u16(b, p) != 0) {
      n->key += static_cast<char>(u16(b, p));
      p += 2;
    }
    n->value = align(p + 2, 4);
    return n->end <= b.size() && n->end > start;
  };
  // Reads at most `units` UTF-16 units, stops at a zero and turns each non-ASCII unit into '?'.
  auto text_of = [&](size_t at, size_t units) {
    std::string text;
    for (size_t i = 0; i < units; i++) {
      uint16_t c = u16(b, at + 2 * i);
      if (c == 0) break;
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
  };
  Node root;
  if (!node_at(0, &root) || root.key != "VS_VERSION_INFO" || root.value_length != 52) return false;
  if (u32(b, root.value) != 0xFEEF04BD) return false;
  // Each version is two 32-bit words, each with its high half first: a file word of 0x00010002
  // gives parts 1 and 2.
  for (int i = 0; i < 2; i++) {
    uint32_t file_part = u32(b, root.value + 8 + 4 * i), product_part = u32(b, root.value + 16 + 4 * i);
    out->file_version[2 * i] = static_cast<uint16_t>(file_part >> 16);
    out->file_version[2 * i + 1] = static_cast<uint16_t>(file_part);
    out->product_version[2 * i] = static_cast<uint16_t>(product_part >> 16);
    out->product_version[2 * i + 1] = static_cast<uint16_t>(product_part);
  }
  // Children follow the fixed block, and each one starts at the previous one's end rounded to 4.
  // Children with other keys are skipped.
  for (size_t child = align(root.value + root.value_length, 4); child < root.end;) {
    Node n;
    if (!node_at(child, &n)) return false;
    if (n.key == "StringFileInfo") {
      Node table;
      // Only the first string table is read. Its key is kept as `table`, and each of its strings
      // must be of kind 1, text.
      if (!node_at(n.value, &table)) return false;
      out->table = table.key;
      for (size_t s = table.value; s < table.end;) {
        Node text;
        if (!node_at(s, &text) || text.kind != 1) return false;
        out->texts[text.key] = text_of(text.value, text.value_length);
        s = align(text.end, 4);
      }
    } else if (n.key == "VarFileInfo") {
      Node var;
      if (!node_at(n.value, &var) || var.key != "Translation" || var.value_length != 4) return false;
      out->translation = u32(b, var.value);
    }
    child = align(n.end, 4);
  }
  return true;
}

}  // namespace pe_test
