/*
 * Builds the bytes of the version resource from UTF-8 key/value texts, and reads the numeric
 * versions out of two of those texts. build_version_info first folds the texts into a table with
 * one entry per key. It then takes FileVersion and ProductVersion apart with parse_version_numbers
 * and writes the tree through NodeWriter. Each node is opened with begin(), its value and children
 * are appended, and finish() patches its length, so inner nodes must be finished before the nodes
 * that hold them.
 */
#include "qel/pe/version_info.h"

#include <stdio.h>

#include <algorithm>
#include <tuple>

#include "qel/format/utf.h"

namespace qel::pe {

namespace {

// The thirteen u32 calls below write exactly kFixedSize bytes (13 × 4 = 52), matching the value
// length the root node declares.
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kFixedFlagsMask = 0x3F;
constexpr uint32_t kOsWindowsNt = 0x00040004;  // VOS_NT_WINDOWS32
constexpr uint32_t kFileTypeApp = 1;           // VFT_APP
constexpr size_t kFixedSize = 52;
// A node's lengths are 16-bit.
constexpr size_t kMaxNode = 0xFFFF;

// Appends little-endian words to one growing byte vector; node starts are kept as indices rather
// than pointers, so they stay valid as the vector grows.
class NodeWriter {
 public:
  // Starts a node; returns its start for finish().
  size_t begin(const std::u16string& key, uint16_t value_length, uint16_t kind) {
    // Padding before the header puts each node on a 4-byte boundary. Example,
    // begin(u"Translation", 4, 0) at an aligned start: 6 header bytes, 22 key bytes and a 2-byte
    // terminator make 30, padded to 32; the 4 value bytes then give finish() a length of 36.
    pad();
    size_t start = out_.size();
    // Length placeholder, patched by finish() once the node's contents are known.
    u16(0);
    u16(value_length);
    u16(kind);
    for (char16_t c : key) u16(c);
    u16(0);
    pad();
    return start;
  }
  // The node's length: from its start to the end of what was written into it.
  bool finish(size_t start) {
    // The length stops at the last byte written; padding added by a following begin() falls inside
    // the enclosing node's length, not this one's.
    size_t length = out_.size() - start;
    // A length above 0xFFFF cannot be stored in 16 bits; the placeholder is left untouched and the
    // caller is told.
    if (length > kMaxNode) return false;
    out_[start] = static_cast<uint8_t>(length);
    out_[start + 1] = static_cast<uint8_t>(length >> 8);
    return true;
  }
  void u16(uint32_t value) {
    out_.push_back(static_cast<uint8_t>(value));
    out_.push_back(static_cast<uint8_t>(value >> 8));
  }
  void u32(uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  }
  void pad() {
    while (out_.size() % 4) out_.push_back(0);
  }
  std::vector<uint8_t>& out() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

}  // namespace

bool parse_version_numbers(const std::string& text, uint16_t numbers[4], bool* found) {
  // Numbers not reached stay 0; up to four dot-separated groups are read, stopping at the first
  // other character: "1.2.3-beta" gives 1, 2, 3, then "-" ends it and the fourth stays 0.
  for (int i = 0; i < 4; i++) numbers[i] = 0;
  *found = !text.empty() && text[0] >= '0' && text[0] <= '9';
  size_t at = 0;
  for (int i = 0; i < 4 && at < text.size() && text[at] >= '0' && text[at] <= '9'; i++) {
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      // Checked after every digit, so a long run of digits is refused before the 32-bit value can
      // overflow.
      if (value > 0xFFFF) return false;
      at++;
    }
    numbers[i] = static_cast<uint16_t>(value);
    if (at >= text.size() || text[at] != '.') break;
    at++;
  }
  return true;
}

bool build_version_info(const std::vector<std::pair<std::string, std::string>>& texts, std::vector<uint8_t>* out,
                        std::string* error) {
  // Later values of a key replace earlier ones, in the place of the first.
  std::vector<std::pair<std::u16string, std::u16string>> table;
  std::string file_version, product_version;
  for (const auto& [key, value] : texts) {
    std::u16string key16, value16;
    // An empty key is refused here too, under the same message.
    if (key.empty() || !format::utf8_to_utf16(key, &key16) || !format::utf8_to_utf16(value, &value16)) {
      *error = "the version text \"" + key + "\" is not UTF-8 text";
      return false;
    }
    // Keys and values are stored zero-terminated, so an inner zero would end them early.
    if (key16.find(u'\0') != std::u16string::npos || value16.find(u'\0') != std::u16string::npos) {
      *error = "the version text \"" + key + "\" holds a zero character";
      return false;
    }
    bool replaced = false;
    for (auto& entry : table)
      if (entry.first == key16) {
        entry.second = value16;
        replaced = true;
      }
    if (!replaced) table.emplace_back(key16, value16);
    // Exact, case-sensitive match; a later occurrence replaces the earlier one, as in the table.
    if (key == "FileVersion") file_version = value;
    if (key == "ProductVersion") product_version = value;
  }
  uint16_t file_numbers[4], product_numbers[4];
  bool file_found = false, product_found = false;
  for (const auto& [name, text, numbers, found] :
       {std::tuple{"FileVersion", &file_version, file_numbers, &file_found},
        std::tuple{"ProductVersion", &product_version, product_numbers, &product_found}}) {
    if (!parse_version_numbers(*text, numbers, found)) {
      *error = std::string(name) + " \"" + *text + "\" has a number above 65535";
      return false;
    }
  }
  // One side stands in only when the other has no number; with neither, both stay 0.0.0.0.
  if (!file_found && product_found) std::copy(product_numbers, product_numbers + 4, file_numbers);
  if (!product_found && file_found) std::copy(file_numbers, file_numbers + 4, product_numbers);

  NodeWriter w;
  size_t root = w.begin(u"VS_VERSION_INFO", kFixedSize, 0);
  w.u32(kFixedSignature);
  w.u32(kFixedStructVersion);
  w.u32(static_cast<uint32_t>(file_numbers[0]) << 16 | file_numbers[1]);
  w.u32(static_cast<uint32_t>(file_numbers[2]) << 16 | file_numbers[3]);
  w.u32(static_cast<uint32_t>(product_numbers[0]) << 16 | product_numbers[1]);
  w.u32(static_cast<uint32_t>(product_numbers[2]) << 16 | product_numbers[3]);
  w.u32(kFixedFlagsMask);
  w.u32(0);  // flags: no debug, pre-release or patched build
  w.u32(kOsWindowsNt);
  w.u32(kFileTypeApp);
  w.u32(0);  // subtype
  w.u32(0);  // file date, high and low: none, so that builds compare equal
  w.u32(0);

  char table_key[9];
  // Eight hex digits, language then code page; the buffer of 9 holds them plus the terminator, and
  // the ASCII digits widen unchanged to UTF-16.
  snprintf(table_key, sizeof table_key, "%04X%04X", kVersionLanguage, kVersionCodePage);
  std::u16string table_key16(table_key, table_key + 8);
  // Containers carry no value of their own, hence a value length of 0.
  size_t string_info = w.begin(u"StringFileInfo", 0, 1);
  size_t string_table = w.begin(table_key16, 0, 1);
  bool fits = true;
  for (const auto& [key, value] : table) {
    // The value length of a text counts its UTF-16 units with the terminating zero.
    if (value.size() + 1 > kMaxNode) fits = false;
    size_t node = w.begin(key, static_cast<uint16_t>(value.size() + 1), 1);
    for (char16_t c : value) w.u16(c);
    w.u16(0);
    // finish() stands before && so it runs even after an earlier failure.
    fits = w.finish(node) && fits;
  }
  fits = w.finish(string_table) && fits;
  fits = w.finish(string_info) && fits;
  size_t var_info = w.begin(u"VarFileInfo", 0, 1);
  size_t translation = w.begin(u"Translation", 4, 0);
  w.u16(kVersionLanguage);
  w.u16(kVersionCodePage);
  fits = w.finish(translation) && fits;
  fits = w.finish(var_info) && fits;
  // The root is finished last; its length spans the whole resource.
  fits = w.finish(root) && fits;
  if (!fits) {
    *error = "the version texts are too long (at most 64 KiB together)";
    return false;
  }
  *out = std::move(w.out());
  return true;
}

}  // namespace qel::pe
