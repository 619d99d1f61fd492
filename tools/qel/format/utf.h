// Strict conversions between UTF-8 and UTF-16 for the author tool.
#pragma once

#include <string>

namespace qel::format {

// False on malformed UTF-8 (bad sequences, overlong forms, encoded surrogates, values
// above 0x10FFFF).
bool utf8_to_utf16(const std::string& text, std::u16string* out);
// Surrogate pairs become 4-byte sequences; a lone surrogate (possible in Windows names) is
// written as the 3-byte sequence of its value.
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace qel::format
