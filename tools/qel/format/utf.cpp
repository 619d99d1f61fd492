/*
 * Converts between UTF-8 and UTF-16 without replacement characters. utf8_to_utf16 decodes sequence
 * by sequence and returns false at the first malformed one, leaving what was decoded so far in
 * `out`. utf16_to_utf8 encodes every unit and joins only well-formed surrogate pairs.
 */
#include "qel/format/utf.h"

#include <stdint.h>

namespace qel::format {

bool utf8_to_utf16(const std::string& text, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    uint32_t value;
    int extra;
    uint32_t min_value;
    // The lead byte fixes the number of continuation bytes and the smallest value that length may
    // hold. A smaller value is an overlong form, so C0 80 decodes to 0 and is refused.
    if (c < 0x80) {
      value = c, extra = 0, min_value = 0;
    } else if ((c & 0xE0) == 0xC0) {
      value = c & 0x1F, extra = 1, min_value = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      value = c & 0x0F, extra = 2, min_value = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      value = c & 0x07, extra = 3, min_value = 0x10000;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap.
    if (text.size() - i - 1 < static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; k++) {
      uint8_t b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = value << 6 | (b & 0x3F);
    }
    if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += 1 + extra;
    // Values above 0xFFFF become a pair. For U+1F600, subtracting 0x10000 gives 0xF600, whose top
    // ten bits give 0xD83D and low ten bits 0xDE00.
    if (value >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(value));
    }
  }
  return true;
}

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t value = text[i];
    // Only a high surrogate followed by a low one is joined. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and both units are consumed.
    if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    }
    if (value < 0x80) {
      out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
      out.push_back(static_cast<char>(0xC0 | value >> 6));
      out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | value >> 12));
      out.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | value >> 18));
      out.push_back(static_cast<char>(0x80 | (value >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
  }
  return out;
}

}  // namespace qel::format
