// The translators' file and the block of translated texts the installer reads.
//
// The file (UTF-8) is what `qel texts` writes: a remark line (";") with the English text and
// where it shows, then the entry KEY="TEXT" that a translator edits. `qel sfx --texts`
// checks it, converts each entry to the users' Windows code page and writes the block: the
// marker line, the entries, and a zero byte that ends it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qel::texts {

// The translation template with every text of the installer, in English.
std::string translation_template();

struct MessageBlock {
  std::vector<uint8_t> bytes;         // the block as stored in the installer, zero included
  size_t entries = 0;                 // translations in it
  std::vector<std::string> warnings;  // "line N: ..." for what is odd but harmless
};

// Checks and converts the translators' file (UTF-8, an optional byte-order mark). Throws
// QelError naming the file and line for: a line that is neither an entry nor a remark, a
// text the code page cannot hold, a translation the installer would cut (over 255 bytes),
// a translated format whose % conversions differ from the English text's, a malformed
// scale or layout entry, and a block over the installer's 64 KiB.
MessageBlock build_message_block(const std::string& file_text, unsigned code_page, const std::string& file_name);

// The offset at which the installer's scan finds a message marker in a module file that
// starts with these bytes, or -1 when it meets the archive's marker first or finds none
// within its reach.
long long message_marker_offset_seen_by_loader(const uint8_t* data, size_t size);

// The Windows code pages `--codepage` takes.
bool is_supported_code_page(unsigned code_page);

}  // namespace qel::texts
