// The name field of file headers: the OEM form, the OEM form followed by an encoded
// Unicode name, or UTF-8.
//
// Encoded Unicode name (the bytes after the zero byte that ends the OEM name N): the first
// byte is `high`; then operations of 2 bits each, taken from flag bytes (one flag byte
// before every group of four operations, top bits first):
//   0: one byte, the character itself (high byte 0);
//   1: one byte b, the character b + high * 256;
//   2: two bytes, the character little-endian;
//   3: a length byte L; without its top bit, copy L + 2 characters N[i] unchanged; with it,
//      a correction byte C follows and (L & 0x7F) + 2 characters ((N[i] + C) & 0xFF) +
//      high * 256 are copied, i being the output position.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qel::format {

// Limits of the reader: names of at most 1023 characters (narrow and wide), and only the
// first 4095 bytes of a name field are read.
constexpr size_t kMaxNameChars = 1023;
constexpr size_t kMaxNameFieldBytes = 4095;

struct OemName {
  std::string bytes;
  bool exact = false;  // converting back to UTF-16 gives the name unchanged
};
// The name in the OEM code page (437 on Linux, the system's OEM code page on Windows);
// characters it lacks become the code page's default character.
OemName oem_name(const std::u16string& name);

// The encoded form of `name` with the OEM name `oem` as reference, using the fewest bytes:
// every `high` value that occurs in the name is tried, each with an exact shortest-path
// search over the operations.
std::vector<uint8_t> encode_unicode_name(const std::string& oem, const std::u16string& name);

// How names that the OEM code page cannot represent are stored.
enum class UnicodeForm { kEncoded, kUtf8 };

enum class NameForm {
  kOem,            // plain ASCII, or a name the OEM code page represents exactly
  kOemAndEncoded,  // OEM name, zero byte, encoded Unicode name
  kUtf8,           // the whole field in UTF-8
};

struct NameField {
  NameForm form = NameForm::kOem;
  std::vector<uint8_t> bytes;
  bool unicode_flag() const { return form != NameForm::kOem; }
};

// Builds the field for a name whose separators are already backslashes. Throws
// std::length_error when the name exceeds the reader's limits.
NameField build_name_field(const std::u16string& name, UnicodeForm unicode_form);

}  // namespace qel::format
