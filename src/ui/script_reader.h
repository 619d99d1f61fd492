// Reading the installation script: lines, the comma fields of a command's value, and the
// text blocks that follow a command line. The script is an 8-bit text ending with a zero.
//
// Limits: a line holds at most 4,095 characters (the rest of a longer line is dropped), an
// environment-expanded value at most 4,095, a field at most 4,095 and a block at most
// 65,535; everything beyond is cut, nothing is written past a buffer.
#pragma once

#include <stddef.h>

// Size of the buffers for a line, a value and a field: 4,095 characters and the terminator.
constexpr size_t kScriptLineSize = 4096;
// The longest block, in characters (its terminator not counted).
constexpr size_t kScriptBlockMax = 65535;

// One line from `cursor` into `line_out` (kScriptLineSize bytes). The line ends at a CR, an
// LF or the end of the text; the CR or LF is consumed, and after a CR the character after
// it too (the LF of a CR LF pair) unless the CR ends the text.
// With `value_out` (kScriptLineSize bytes), the first "=" splits the line: `line_out` keeps
// what stands before it, and what follows it goes to `value_out` with its %NAME%
// references expanded from the environment; *has_equals_out tells whether there was an
// "=". Without `value_out`, "=" is an ordinary character and nothing is expanded.
// Returns the start of the next line, or null (with an empty line) at the end of the text
// or for a null cursor. `has_equals_out` may be null.
const char* read_script_line(const char* cursor, char* line_out, char* value_out, bool* has_equals_out);

// The next comma field of a value into `field_out` (kScriptLineSize bytes). Quotes group
// text that holds commas and are dropped; a doubled quote is one literal quote (except a
// bare "" that makes up a whole field, which is an empty field); a quote without a later
// partner is kept. A comma outside quotes ends the field, and the blanks after it are
// skipped. Returns where the next field starts; null (with an empty field) for a null
// cursor or one at the end of the value.
const char* split_script_fields(const char* cursor, char* field_out);

// The block that starts at `cursor` (the line after a command line) and ends at a line
// starting with "}" or at the end of the text. Leading lines that start with "{" are
// skipped while nothing has been collected; every other line is appended without its
// trailing spaces, followed by CR LF. A new heap text (mem_free) which the caller owns.
char* read_script_block(const char* cursor);

// In place: "\\" becomes one backslash and "\n" a line feed; nothing else changes.
void unescape_question(char* text);
