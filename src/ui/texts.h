// Localised texts: the string table and the message table of translations.
//
// A translated installer carries a block of translations in its own module file, between
// the program's image and the archive:
//
//   ***messages***
//   1f0c3a9e="Zielordner"
//   ...
//
// Each translation is one line: a key of 8 lowercase hexadecimal digits, "=", a quoted
// text. Inside the block a backslash escapes n, r, t, a quote and a backslash; the block
// ends at its first zero byte or after kMessageBlockMax bytes. The key of a text is the
// CRC-32 of a kind character, a context and the English source text (text_key), so the
// program looks every text up by what it says in English. Without a block every text stays
// English.
#pragma once

#include <stddef.h>
#include <stdint.h>

class DiskFile;

// The kind characters that start a key.
constexpr char kTextKindString = 's';  // string-table texts, no context
constexpr char kTextKindDialog = '$';  // dialog titles, control texts, the dialog scale and
                                       // the layout switch; the context is the template name

// The layout switch: the translation of "LTR" in the context "LTR" is "RTL" for
// right-to-left languages.
extern const char kLayoutContext[];  // "LTR"
extern const char kLayoutRightToLeft[];  // "RTL"

// The block as the loader reads it.
constexpr uint32_t kMessageBlockMax = 65536;
// The marker scan: chunks of kMessageScanChunk bytes that overlap by kMessageScanOverlap, at
// most kMessageScanChunks of them, so a block must begin at an offset of at most
// kMessageMarkerLastOffset.
constexpr uint32_t kMessageScanChunk = 8192;
constexpr uint32_t kMessageScanOverlap = 16;
constexpr uint32_t kMessageScanChunks = 64;
constexpr uint32_t kMessageMarkerLastOffset =
    (kMessageScanChunks - 1) * (kMessageScanChunk - kMessageScanOverlap) + kMessageScanChunk - kMessageScanOverlap;
static_assert(kMessageMarkerLastOffset == 523264, "the last offset the scan tests");
// The longest translation handed out (characters, without the terminator).
constexpr size_t kMaxTranslation = 255;

// The process-wide table, empty at start.
struct MessageTable {
  char* data;     // the block with its escapes resolved and every raw CR and LF turned into
                  // kMessageSeparator, terminated; null without a table
  uint32_t size;  // length of data
  bool rtl;       // the dialogs are laid out right to left
};
extern MessageTable message_table;

// Line ends inside the loaded block: an escaped line feed stays a line feed inside its text.
constexpr char kMessageSeparator = 0x0C;

// Loads the translated texts stored in the module file before the archive, once, before
// the first dialog. A name without a folder part is looked up in the program's own folder.
// Any failure leaves the table empty.
void load_messages(const char* module_file_name);

// The string-table text with that id (at most 255 characters), translated; empty when the
// table has no such id. The result lives in one of eight rotating buffers and stays valid
// until eight further calls.
const char* load_text(int id);

// `out` (out_size bytes, at least 1) receives the translation of `source`, or a copy of
// `source` when there is no table or no entry for it. `out` may be `source`: then nothing
// is copied when there is no translation. A translation has at most kMaxTranslation
// characters; a copied source is cut to out_size - 1. `context` may be null.
void translate(const char* source, char* out, size_t out_size, const char* context, char kind);

// The key of a text: CRC-32 over kind, context (may be null) and source, as "%08x" into
// `out` (9 bytes).
uint32_t text_key(char kind, const char* context, const char* source);
void format_text_key(uint32_t key, char out[9]);

// The pieces of load_messages, for tests and for the author tool's checks.
// The offset of the message marker found by the chunked scan from the file's current
// position, or -1 when none comes before the archive's marker, the end or the scan's limit.
int64_t find_message_marker(DiskFile* file);
// Resolves escapes and turns raw CR and LF into kMessageSeparator, in place, up to `size`
// bytes or the first zero byte; terminates the result and returns its length.
uint32_t resolve_message_escapes(char* text, uint32_t size);
// Installs `block` (the bytes as stored, from the marker on) as the table; a copy is taken.
// False (and no table) when memory runs out.
bool set_message_block(const char* block, uint32_t size);

void reset_messages_for_tests();
