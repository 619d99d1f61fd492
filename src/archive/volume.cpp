#include "archive/volume.h"

#include "app/errors.h"
#include "archive/archive.h"
#include "extract/unpack_io.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/texts.h"

namespace {

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Bytes compare as unsigned values: a character "passes 9" when it lies above '9'.
unsigned byte_value(char c) { return static_cast<unsigned char>(c); }

// Inserts `c` at `at`, shifting the rest of the name right. The name keeps within its
// kMaxName bytes: a name that is already full loses its last character.
void insert_char(char* name, char* at, char c) {
  size_t length = text_length(name);
  if (length + 1 >= kMaxName) {
    length = kMaxName - 2;
    name[length] = 0;
  }
  size_t tail = length - static_cast<size_t>(at - name);
  move_bytes(at + 1, at, tail + 1);
  *at = c;
}

// Writes `text` over the extension's characters after its dot.
void set_extension(char* name, char* dot, const char* text) {
  size_t used = static_cast<size_t>(dot + 1 - name);
  copy_text_truncated(dot + 1, text, kMaxName - used);
}

// The volume number in the name, counted up in decimal: x.part9.qel gives x.part10.qel.
void increment_volume_number(char* name) {
  char* p = volume_number_end(name);
  if (*p == 0) return;  // an empty name has no number
  *p = static_cast<char>(*p + 1);
  while (byte_value(*p) > '9') {
    *p = '0';
    if (p == name || !is_digit_char(p[-1])) {
      // The number grows by one digit in front of its first one.
      insert_char(name, p, '1');
      return;
    }
    p--;
    *p = static_cast<char>(*p + 1);
  }
}

// The last three characters of the extension as a counter (.q05 gives .q06, .q99 gives
// .r00, .999 gives .A00); an extension without digits in its second and third characters
// becomes its first character followed by "00" (.qel gives .q00).
void increment_old_extension(char* name, char* dot) {
  char* ext = dot + 1;
  size_t length = text_length(ext);
  if (length >= 3 && is_digit_char(ext[1]) && is_digit_char(ext[2])) {
    char* top = ext + length - 3;  // the counter's most significant character
    char* p = ext + length - 1;
    for (;;) {
      if (p == top) {
        // Incremented whatever it is; a 9 goes on with the letters.
        *p = *p == '9' ? 'A' : static_cast<char>(*p + 1);
        return;
      }
      *p = static_cast<char>(*p + 1);
      if (byte_value(*p) <= '9') return;
      *p = '0';
      p--;
    }
  }
  if (length >= 1) set_extension(name, ext, "00");
}

}  // namespace

void next_volume_name(char* name, bool old_numbering) {
  char* dot = extension(name);
  if (!dot) {
    size_t length = text_length(name);
    copy_text_truncated(name + length, ".qel", kMaxName - length);
    dot = extension(name);
    if (!dot) return;  // no room left for the extension
  } else if (dot[1] == 0 || compare_nocase(dot + 1, "exe") == 0 || compare_nocase(dot + 1, "sfx") == 0) {
    set_extension(name, dot, "qel");
  }
  if (old_numbering)
    increment_old_extension(name, dot);
  else
    increment_volume_number(name);
}

bool switch_volume(Archive* archive, UnpackIO* io, char command) {
  (void)command;  // every command continues the same way
  uint8_t type = archive->cur_header_type;
  FileHeader* record = type == kSubHead ? &archive->sub_header : &archive->file_header;
  bool split_part = (type == kFileHead || type == kSubHead) && (record->flags & kFileSplitAfter);

  // The header of a part that continues holds the CRC of this part's packed data.
  if (io && split_part && record->unp_ver >= 20 && record->file_crc != 0xFFFFFFFFu &&
      io->split_packed_crc != ~record->file_crc)
    ReportMessage(load_text(kMsgPackedCrcFailed), record->file_name);

  int64_t saved_position = archive->position();
  char previous[kMaxName];
  wchar16 previous_w[kMaxName];
  copy_text_truncated(previous, archive->name, kMaxName);
  copy_wide_truncated(previous_w, archive->wide_name, kMaxName);
  archive->close();

  bool old_numbering = (archive->main_header.flags & kMainNewNumbering) == 0;
  char next[kMaxName];
  copy_text_truncated(next, previous, kMaxName);
  next_volume_name(next, old_numbering);

  bool tried_old_numbering = false;
  while (!archive->open(next, nullptr)) {
    if (!tried_old_numbering) {
      // Volumes renamed to the old scheme (or a first volume whose name holds no number)
      // are found without asking.
      tried_old_numbering = true;
      char alternative[kMaxName];
      copy_text_truncated(alternative, previous, kMaxName);
      next_volume_name(alternative, true);
      if (archive->open(alternative, nullptr)) {
        copy_text_truncated(next, alternative, kMaxName);
        break;
      }
    }
    if (ask_next_volume(next) == 0) {
      ReportMessage(load_text(kMsgVolumeAbsent));
      if (archive->open(previous, previous_w[0] ? previous_w : nullptr))
        archive->seek(saved_position, seek_from_start);
      return false;
    }
  }

  archive->check_archive(true);

  char line[kMaxName + 64];
  format_text(line, sizeof line, load_text(kMsgExtractingFrom), name_part(next));
  log_line(line);

  int read = split_part ? archive->search_block(type) : archive->read_header();
  bool file_read = read > 0 && archive->cur_header_type == kFileHead;
  if (file_read) {
    FileHeader& h = archive->file_header;
    if (h.host_os >= 3) h.file_attr = archive->is_directory() ? 0x10 : 0x20;
    archive->seek(archive->next_block_pos - h.full_pack_size, seek_from_start);
  }

  if (io) {
    if (type == kEndHead) {
      io->continued_in_next = false;
    } else if (read > 0 && (archive->cur_header_type == kFileHead || archive->cur_header_type == kSubHead)) {
      const FileHeader& h = archive->cur_header_type == kSubHead ? archive->sub_header : archive->file_header;
      io->continued_in_next = (h.flags & kFileSplitAfter) != 0;
      io->packed_left = h.full_pack_size;
    } else {
      // The continuation is not in this volume: the item ends here, and its CRC check
      // shows the damage.
      io->continued_in_next = false;
      io->packed_left = 0;
    }
    io->archive_size = archive->length();
    io->item_packed_read = 0;
    io->split_packed_crc = 0xFFFFFFFFu;
  }
  return true;
}
