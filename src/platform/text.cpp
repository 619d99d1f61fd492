/*
 * Converts text between the system's ANSI, OEM and UTF-16 forms through the os layer, decodes
 * UTF-8 by hand, and keeps a lead-byte table that the DBCS-aware routines step through.
 * build_dbcs_table fills dbcs_table from the ANSI code page and must run before next_char and the
 * _dbcs searches can see double-byte characters; until then the zeroed table makes every step one
 * byte. The UTF-16 routines mirror the 8-bit ones in runtime. The case-insensitive comparisons
 * turn the system comparison's result into -1, 0, 1 or -2.
 */
#include "platform/text.h"

#include "platform/os/os.h"
#include "platform/runtime.h"

DbcsTable dbcs_table;

namespace {
// Shared by every oem_to_ansi_static call, so a result stays valid only until the next call.
char oem_static_buffer[kMaxName];
const wchar16 kEmptyWide[1] = {0};

size_t bounded_length(const char* text, size_t n) {
  size_t i = 0;
  while (i < n && text[i]) i++;
  return i;
}
}  // namespace

// A failed conversion may have filled the buffer in part, without a terminator: the
// output is left empty instead.
bool ansi_to_wide(const char* text, wchar16* out, int out_units) {
  // A length of -1 converts through the terminator, so a success leaves out terminated.
  if (os::multi_byte_to_wide(os::kCodePageAnsi, text, -1, out, out_units) != 0) return true;
  if (out && out_units > 0) out[0] = 0;
  return false;
}

bool wide_to_ansi(const wchar16* wide, char* out, int out_bytes) {
  if (os::wide_to_multi_byte(os::kCodePageAnsi, wide, -1, out, out_bytes) != 0) return true;
  if (out && out_bytes > 0) out[0] = 0;
  return false;
}

void ansi_to_oem(const char* text, char* out, size_t out_size) { os::char_to_oem(text, out, out_size); }

void oem_to_ansi(const char* text, char* out, size_t out_size) { os::oem_to_char(text, out, out_size); }

const char* oem_to_ansi_static(const char* text) {
  os::oem_to_char(text, oem_static_buffer, sizeof oem_static_buffer);
  return oem_static_buffer;
}

uint8_t oem_upper_char(uint8_t c) {
  // One OEM byte plus its terminator; the output buffers leave room for a character that becomes
  // several ANSI bytes.
  char text[2] = {static_cast<char>(c), 0};
  char ansi[8] = {0};
  os::oem_to_char(text, ansi, sizeof ansi);
  // A character that becomes more than one ANSI byte has no single-byte upper case.
  if (ansi[0] != 0 && ansi[1] == 0) ansi[0] = static_cast<char>(os::char_upper(static_cast<uint8_t>(ansi[0])));
  char back[8] = {0};
  os::char_to_oem(ansi, back, sizeof back);
  return static_cast<uint8_t>(back[0]);
}

void utf8_to_wide(const char* text, wchar16* out, int out_units) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  // One unit is held back for the terminator; left counts the units still free for characters.
  int left = out_units - 1;
  while (*p != 0) {
    uint32_t c = *p;
    uint32_t value;
    int extra;
    if (c < 0x80) {
      value = c, extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      value = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      value = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      value = c & 0x07, extra = 3;
    } else {
      // A byte that starts no sequence, such as a stray continuation byte or 0xF8 and above, ends
      // the conversion there.
      break;
    }
    // The continuation bytes are checked one by one, so a terminator ends the scan.
    bool complete = true;
    for (int i = 1; i <= extra; i++) {
      if ((p[i] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      value = value << 6 | (p[i] & 0x3F);
    }
    if (!complete) break;
    // Nothing is written for a character that does not fit, so the output ends after the last
    // whole character.
    if (--left < 0) break;
    if (value <= 0xFFFF) {
      *out++ = static_cast<wchar16>(value);
    } else {
      // Characters above U+FFFF need a surrogate pair and so a second free unit: U+1F600 becomes
      // 0xD83D (0xD800 + (0xF600 >> 10)) and 0xDE00 (0xDC00 + 0x200).
      if (--left < 0 || value > 0x10FFFF) break;
      *out++ = static_cast<wchar16>(0xD800 + ((value - 0x10000) >> 10));
      *out++ = static_cast<wchar16>(0xDC00 + (value & 0x3FF));
    }
    p += 1 + extra;
  }
  *out = 0;
}

void wide_to_le_bytes(const wchar16* wide, uint8_t* out, size_t units) {
  for (size_t i = 0; i < units; i++) {
    out[2 * i] = static_cast<uint8_t>(wide[i]);
    out[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
    // The terminator's two zero bytes are written before stopping: "A" gives 41 00 00 00.
    if (wide[i] == 0) break;
  }
}

void le_bytes_to_wide(const uint8_t* bytes, wchar16* out, size_t units) {
  for (size_t i = 0; i < units; i++) {
    out[i] = static_cast<wchar16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (out[i] == 0) break;
  }
}

const wchar16* wide_or_empty(const wchar16* wide) { return wide ? wide : kEmptyWide; }

bool is_plain_ascii(const char* text) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; p++)
    if (*p < 0x20 || *p > 0x7F) return false;
  return true;
}

bool is_plain_ascii_w(const wchar16* wide) {
  for (; *wide; wide++)
    if (*wide < 0x20 || *wide > 0x7F) return false;
  return true;
}

void build_dbcs_table() {
  // More than one byte per ANSI character means a double-byte code page; otherwise the _dbcs
  // searches fall back to the plain ones.
  dbcs_table.dbcs_mode = os::ansi_max_char_size() > 1;
  for (int b = 0; b < 256; b++) dbcs_table.is_lead[b] = os::is_dbcs_lead_byte(static_cast<uint8_t>(b));
}

const char* next_char(const char* p) {
  // A lead byte right before the terminator is taken alone, so a cut pair never steps past the
  // end.
  if (dbcs_table.is_lead[static_cast<uint8_t>(*p)] && p[1] != 0) return p + 2;
  return p + 1;
}

const char* find_char_dbcs(const char* text, int c) {
  if (!dbcs_table.dbcs_mode) return find_char(text, c);
  char ch = static_cast<char>(c);
  if (ch == 0) return nullptr;
  for (const char* p = text; *p; p = next_char(p))
    if (*p == ch && !(dbcs_table.is_lead[static_cast<uint8_t>(*p)] && p[1] != 0)) return p;
  return nullptr;
}

const char* find_last_char_dbcs(const char* text, int c) {
  if (!dbcs_table.dbcs_mode) return find_last_char(text, c);
  char ch = static_cast<char>(c);
  if (ch == 0) return nullptr;
  const char* found = nullptr;
  for (const char* p = text; *p; p = next_char(p))
    if (*p == ch && !(dbcs_table.is_lead[static_cast<uint8_t>(*p)] && p[1] != 0)) found = p;
  return found;
}

size_t wide_length_of(const wchar16* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

wchar16* wide_copy(wchar16* dest, const wchar16* src) {
  while ((*dest++ = *src++) != 0) {
  }
  // dest has already advanced past the terminator, so the caller receives the end rather than the
  // start, unlike text_copy.
  return dest;
}

wchar16* wide_append(wchar16* dest, const wchar16* src) {
  wide_copy(dest + wide_length_of(dest), src);
  return dest;
}

const wchar16* wide_find(const wchar16* text, wchar16 c) {
  if (c == 0) return nullptr;
  for (; *text; text++)
    if (*text == c) return text;
  return nullptr;
}

const wchar16* wide_find_last(const wchar16* text, wchar16 c) {
  if (c == 0) return nullptr;
  const wchar16* found = nullptr;
  for (; *text; text++)
    if (*text == c) found = text;
  return found;
}

const wchar16* wide_find_any(const wchar16* text, const wchar16* set) {
  for (; *text; text++)
    if (wide_find(set, *text)) return text;
  return nullptr;
}

uint32_t parse_decimal_w(const wchar16* text) {
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  return value;
}

wchar16* copy_wide_bounded(wchar16* dest, const wchar16* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
  return dest;
}

wchar16* copy_wide_truncated(wchar16* dest, const wchar16* src, size_t dest_units) {
  if (dest_units == 0) return dest;
  size_t i = 0;
  for (; i + 1 < dest_units && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

int compare_nocase(const char* a, const char* b) {
  // The system comparison gives 1, 2 or 3 for less, equal and greater and 0 on failure;
  // subtracting 2 yields -1, 0, 1 or -2.
  return os::compare_string(os::kNormIgnoreCase | os::kSortStringSort, a, -1, b, -1) - 2;
}

int compare_nocase_n(const char* a, const char* b, int n) {
  // A negative count means "up to the terminator", as for the system comparison.
  if (n < 0) return compare_nocase(a, b);
  // A text shorter than n takes part up to its terminator, so nothing past it is read;
  // the result as equality is the same as over n characters.
  size_t count = static_cast<size_t>(n);
  int la = static_cast<int>(bounded_length(a, count));
  int lb = static_cast<int>(bounded_length(b, count));
  // Two empty prefixes are reported equal without calling the system.
  if (la == 0 && lb == 0) return 0;
  return os::compare_string(os::kNormIgnoreCase | os::kSortStringSort, a, la, b, lb) - 2;
}
