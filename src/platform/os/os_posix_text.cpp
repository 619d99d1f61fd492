// The POSIX seam's code pages: the ANSI code page is UTF-8 (or, for tests, a synthetic
// double-byte code page), the OEM code page is 437; case-insensitive comparison and upper
// case over the letters of the Latin, Greek and Cyrillic blocks.
#include <string.h>

#include <algorithm>
#include <string>

#include "platform/os/os.h"
#include "platform/os/os_posix_internal.h"

namespace os {
namespace posix {

// --- The double-byte test code page -------------------------------------------------

bool dbcs_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Each of the 60 lead bytes with each trail byte is one character of the CJK ideograph
// block (U+4E00 up to U+89FF), so that every pair is one UTF-16 unit and round-trips.
constexpr uint32_t kDbcsFirstUnit = 0x4E00;
constexpr int kDbcsLeadCount = 31 + 29;
uint32_t dbcs_pair_unit(uint8_t lead, uint8_t trail) {
  int index = lead <= 0x9F ? lead - 0x81 : 31 + (lead - 0xE0);
  return kDbcsFirstUnit + (static_cast<uint32_t>(index) << 8 | trail);
}
// The pair of a unit, or false when the unit is no pair of the code page.
bool dbcs_unit_pair(uint32_t unit, uint8_t* lead, uint8_t* trail) {
  if (unit < kDbcsFirstUnit || unit >= kDbcsFirstUnit + (kDbcsLeadCount << 8) || (unit & 0xFF) == 0) return false;
  int index = static_cast<int>((unit - kDbcsFirstUnit) >> 8);
  *lead = static_cast<uint8_t>(index < 31 ? 0x81 + index : 0xE0 + (index - 31));
  *trail = static_cast<uint8_t>(unit & 0xFF);
  return true;
}

// --- UTF-8 and UTF-16 (the real conversions of the ANSI code page) ------------------

// Decodes one UTF-8 character; invalid or truncated sequences give U+FFFD and consume one
// byte. `end` bounds the input.
uint32_t decode_utf8(const uint8_t*& p, const uint8_t* end) {
  uint8_t c = *p++;
  if (c < 0x80) return c;
  int extra;
  uint32_t value;
  uint32_t minimum;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, value = c & 0x1F, minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, value = c & 0x0F, minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, value = c & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (end - p < extra) return 0xFFFD;
  for (int i = 0; i < extra; i++)
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
  for (int i = 0; i < extra; i++) value = value << 6 | (p[i] & 0x3F);
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  p += extra;
  return value;
}

void append_utf16(std::u16string& out, uint32_t value) {
  if (value >= 0x10000) {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(value));
  }
}

void append_utf8(std::string& out, uint32_t value) {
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

// Reads the next code point of a UTF-16 text; lone surrogates give U+FFFD.
uint32_t next_utf16(const char16_t*& p, const char16_t* end) {
  uint32_t u = *p++;
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (p < end && *p >= 0xDC00 && *p <= 0xDFFF) return 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
    return 0xFFFD;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return 0xFFFD;
  return u;
}

// Code page 437, bytes 0x80-0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint8_t unicode_to_cp437(uint32_t value) {
  if (value < 0x80) return static_cast<uint8_t>(value);
  for (int i = 0; i < 128; i++)
    if (kCp437High[i] == value) return static_cast<uint8_t>(0x80 + i);
  return '?';
}

// Decodes `length` bytes (or up to the terminator when length < 0, terminator included)
// of a text in a code page into UTF-16.
std::u16string decode_code_page(uint32_t code_page, const char* text, int length) {
  size_t n = length < 0 ? strlen(text) + 1 : static_cast<size_t>(length);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + n;
  std::u16string out;
  out.reserve(n);  // at most one unit per byte
  bool oem = code_page == kCodePageOem;
  bool dbcs = code_page == kCodePageAnsi && double_byte_ansi;
  while (p < end) {
    if (oem) {
      uint8_t b = *p++;
      out.push_back(b < 0x80 ? b : kCp437High[b - 0x80]);
    } else if (dbcs) {
      uint8_t b = *p++;
      if (dbcs_lead(b) && p < end && *p != 0) {
        out.push_back(static_cast<char16_t>(dbcs_pair_unit(b, *p++)));
        continue;
      }
      out.push_back(b < 0x80 ? b : static_cast<char16_t>(0x0100 + b));  // single high bytes
    } else {
      append_utf16(out, decode_utf8(p, end));
    }
  }
  return out;
}

std::string encode_code_page(uint32_t code_page, const char16_t* text, int length) {
  size_t n = 0;
  if (length < 0) {
    while (text[n]) n++;
    n++;
  } else {
    n = static_cast<size_t>(length);
  }
  const char16_t* p = text;
  const char16_t* end = text + n;
  std::string out;
  out.reserve(n);  // a byte per unit, more only for text beyond ASCII
  bool oem = code_page == kCodePageOem;
  bool dbcs = code_page == kCodePageAnsi && double_byte_ansi;
  while (p < end) {
    uint32_t value = next_utf16(p, end);
    if (oem) {
      out.push_back(static_cast<char>(unicode_to_cp437(value)));
    } else if (dbcs) {
      if (value < 0x80) {
        out.push_back(static_cast<char>(value));
      } else if (value >= 0x0180 && value <= 0x01FF) {
        out.push_back(static_cast<char>(value - 0x100));
      } else if (uint8_t lead = 0, trail = 0; dbcs_unit_pair(value, &lead, &trail)) {
        out.push_back(static_cast<char>(lead));
        out.push_back(static_cast<char>(trail));
      } else {
        out.push_back('?');
      }
    } else {
      append_utf8(out, value);
    }
  }
  return out;
}

}  // namespace posix

using namespace posix;

// === Code pages =============================================================================

int multi_byte_to_wide(uint32_t code_page, const char* text, int length, wchar16* out,
                       int out_units) {
  if (!text || length == 0 || out_units < 0) {
    fail_with(kErrorInvalidParameter);
    return 0;
  }
  std::u16string wide = decode_code_page(code_page, text, length);
  if (out_units == 0) {
    succeed();
    return static_cast<int>(wide.size());
  }
  if (wide.size() > static_cast<size_t>(out_units)) {
    memcpy(out, wide.data(), static_cast<size_t>(out_units) * sizeof(char16_t));
    fail_with(kErrorInsufficientBuffer);
    return 0;
  }
  memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  succeed();
  return static_cast<int>(wide.size());
}

int wide_to_multi_byte(uint32_t code_page, const wchar16* text, int length, char* out,
                       int out_bytes) {
  if (!text || length == 0 || out_bytes < 0) {
    fail_with(kErrorInvalidParameter);
    return 0;
  }
  std::string bytes = encode_code_page(code_page, text, length);
  if (out_bytes == 0) {
    succeed();
    return static_cast<int>(bytes.size());
  }
  if (bytes.size() > static_cast<size_t>(out_bytes)) {
    memcpy(out, bytes.data(), static_cast<size_t>(out_bytes));
    fail_with(kErrorInsufficientBuffer);
    return 0;
  }
  memcpy(out, bytes.data(), bytes.size());
  succeed();
  return static_cast<int>(bytes.size());
}

namespace {
bool convert_bounded(uint32_t from, uint32_t to, const char* text, char* out, size_t out_size) {
  if (out_size == 0) return fail_with(kErrorInsufficientBuffer);
  std::u16string wide = decode_code_page(from, text, -1);
  std::string bytes = encode_code_page(to, wide.c_str(), -1);
  size_t n = std::min(bytes.size(), out_size);
  memmove(out, bytes.data(), n);
  out[n - 1] = 0;
  return succeed();
}
}  // namespace

bool char_to_oem(const char* text, char* out, size_t out_size) {
  return convert_bounded(kCodePageAnsi, kCodePageOem, text, out, out_size);
}

bool oem_to_char(const char* text, char* out, size_t out_size) {
  return convert_bounded(kCodePageOem, kCodePageAnsi, text, out, out_size);
}

uint32_t ansi_max_char_size() { return double_byte_ansi ? 2 : 4; }

bool is_dbcs_lead_byte(uint8_t byte) { return double_byte_ansi && dbcs_lead(byte); }

namespace {
// Simple upper-case mapping of the letters of the Latin, Greek and Cyrillic blocks.
uint32_t upper_unit(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}
}  // namespace

int compare_string(uint32_t flags, const char* a, int a_length, const char* b, int b_length) {
  if (!a || !b) {
    fail_with(kErrorInvalidParameter);
    return 0;
  }
  // Explicit counts stop early at a terminator, so that no text is read past its end.
  int la = a_length < 0 ? static_cast<int>(strlen(a)) : static_cast<int>(strnlen(a, static_cast<size_t>(a_length)));
  int lb = b_length < 0 ? static_cast<int>(strlen(b)) : static_cast<int>(strnlen(b, static_cast<size_t>(b_length)));
  std::u16string x = la ? decode_code_page(kCodePageAnsi, a, la) : std::u16string();
  std::u16string y = lb ? decode_code_page(kCodePageAnsi, b, lb) : std::u16string();
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; i++) {
    uint32_t cx = x[i], cy = y[i];
    if (flags & kNormIgnoreCase) cx = upper_unit(cx), cy = upper_unit(cy);
    if (cx != cy) return cx < cy ? 1 : 3;
  }
  succeed();
  if (x.size() == y.size()) return 2;
  return x.size() < y.size() ? 1 : 3;
}

uint8_t char_upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  return c;
}

}  // namespace os
