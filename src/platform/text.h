// Text conversions: OEM, ANSI, UTF-16 and UTF-8; the double-byte character table; UTF-16
// string routines; the case-insensitive comparison used for names and keywords.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"

// --- Code page conversions ------------------------------------------------------------

// Unbounded output size, by convention, for callers that know their buffers suffice.
constexpr int kUnboundedOutput = 0x10000000;

// ANSI <-> UTF-16 through the system's ANSI code page; both return success, and leave an
// empty output when they fail.
bool ansi_to_wide(const char* text, wchar16* out, int out_units);
bool wide_to_ansi(const wchar16* wide, char* out, int out_bytes);
// ANSI <-> OEM. The output holds `out_size` bytes (names: 1024); it may be the input.
void ansi_to_oem(const char* text, char* out, size_t out_size = kMaxName);
void oem_to_ansi(const char* text, char* out, size_t out_size = kMaxName);
// OEM to ANSI into a process-wide 1024-byte buffer; the next call overwrites it.
const char* oem_to_ansi_static(const char* text);
// The character converted to ANSI, uppercased, and converted back to OEM.
uint8_t oem_upper_char(uint8_t c);
// UTF-8 to UTF-16, stopping at the first malformed sequence; always terminates `out`
// (`out_units` includes the terminator and must be at least 1).
void utf8_to_wide(const char* text, wchar16* out, int out_units);
// UTF-16 units as little-endian byte pairs and back; each stops after a 0 unit or `units`.
void wide_to_le_bytes(const wchar16* wide, uint8_t* out, size_t units);
void le_bytes_to_wide(const uint8_t* bytes, wchar16* out, size_t units);
const wchar16* wide_or_empty(const wchar16* wide);
// Every byte (unit) before the terminator lies in 0x20-0x7F; an empty text is plain.
bool is_plain_ascii(const char* text);
bool is_plain_ascii_w(const wchar16* wide);

// --- The double-byte character table -----------------------------------------------------

struct DbcsTable {
  uint8_t is_lead[256];
  uint8_t dbcs_mode;
};
extern DbcsTable dbcs_table;

void build_dbcs_table();
// p + 2 on a lead byte (unless the terminator follows it), else p + 1.
const char* next_char(const char* p);
inline char* next_char(char* p) { return const_cast<char*>(next_char(static_cast<const char*>(p))); }
// The first (last) single-byte character equal to c; trail bytes never match. Null when
// there is none, and for c = 0.
const char* find_char_dbcs(const char* text, int c);
const char* find_last_char_dbcs(const char* text, int c);
inline char* find_char_dbcs(char* text, int c) {
  return const_cast<char*>(find_char_dbcs(static_cast<const char*>(text), c));
}
inline char* find_last_char_dbcs(char* text, int c) {
  return const_cast<char*>(find_last_char_dbcs(static_cast<const char*>(text), c));
}

// --- UTF-16 strings ----------------------------------------------------------------------

size_t wide_length_of(const wchar16* text);
// Returns the position after the copied terminator.
wchar16* wide_copy(wchar16* dest, const wchar16* src);
wchar16* wide_append(wchar16* dest, const wchar16* src);
// Null for c = 0, as for the 8-bit search.
const wchar16* wide_find(const wchar16* text, wchar16 c);
const wchar16* wide_find_last(const wchar16* text, wchar16 c);
const wchar16* wide_find_any(const wchar16* text, const wchar16* set);
inline wchar16* wide_find(wchar16* text, wchar16 c) {
  return const_cast<wchar16*>(wide_find(static_cast<const wchar16*>(text), c));
}
inline wchar16* wide_find_last(wchar16* text, wchar16 c) {
  return const_cast<wchar16*>(wide_find_last(static_cast<const wchar16*>(text), c));
}
uint32_t parse_decimal_w(const wchar16* text);
// At most n units; stops after copying the terminator; no terminator added at n.
wchar16* copy_wide_bounded(wchar16* dest, const wchar16* src, size_t n);
// Copies with truncation; dest (of dest_units > 0) is always terminated.
wchar16* copy_wide_truncated(wchar16* dest, const wchar16* src, size_t dest_units);

// --- Case-insensitive comparison ------------------------------------------------------

// -1, 0 or 1 for less, equal and greater in the user's locale; -2 if the comparison fails.
int compare_nocase(const char* a, const char* b);
// The same over exactly n characters of each text (texts stop at their terminators); a
// negative n compares the whole texts.
int compare_nocase_n(const char* a, const char* b, int n);
