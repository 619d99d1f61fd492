#include "ui/texts.h"

#include "archive/disk_file.h"
#include "extract/crc32.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"

MessageTable message_table;

const char kLayoutContext[] = "LTR";
const char kLayoutRightToLeft[] = "RTL";

namespace {

// Eight buffers of 256 characters, used in turn.
char text_ring[8][kMaxTranslation + 1];
unsigned text_ring_next;

// The two markers the scan looks for, each held without its first two characters (which
// are compared as separate character constants): this program's own image then never
// contains a whole marker, so the scan cannot stop on the program's own data.
//   the message marker: "**" + "*messages***", of which the first 13 characters count;
//   the archive marker: "Qe" + "l!\x1A\x07", the start of the archive's marker block.
const char kMessageMarkerTail[] = "*messages***";
constexpr uint32_t kMessageMarkerCompared = 11;  // of the tail; 13 with the two stars
const char kArchiveMarkerTail[] = "l!\x1A\x07";
constexpr uint32_t kArchiveMarkerCompared = 4;
static_assert(2 + kMessageMarkerCompared <= kMessageScanOverlap && 2 + kArchiveMarkerCompared <= kMessageScanOverlap,
              "a marker that starts in one chunk's tested range lies wholly inside that chunk");

// The loader's buffer: the block, a zero after its largest size, and slack.
constexpr uint32_t kMessageBufferSize = kMessageBlockMax + 1024;

bool is_message_marker(const char* p) {
  return p[0] == '*' && p[1] == '*' && bytes_equal(p + 2, kMessageMarkerTail, kMessageMarkerCompared) == 0;
}
bool is_archive_marker(const char* p) {
  return p[0] == 'Q' && p[1] == 'e' && bytes_equal(p + 2, kArchiveMarkerTail, kArchiveMarkerCompared) == 0;
}

void free_table() {
  mem_free(message_table.data);
  message_table.data = nullptr;
  message_table.size = 0;
}

// Reads up to `size` bytes, as many reads as it takes; the count read, or -1.
int read_fully(DiskFile* file, char* buffer, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    int n = file->read(buffer + done, size - done);
    if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int>(done);
}

// The block in `buffer` (kMessageBufferSize bytes, `size` of them read, a zero at
// kMessageBlockMax) becomes the table; the table owns the buffer from here on.
void take_block(char* buffer, uint32_t size) {
  free_table();
  message_table.size = resolve_message_escapes(buffer, size);
  message_table.data = buffer;
}

// Reads the block from the module file into the table; leaves it empty on any failure.
void read_block(const char* module_file_name) {
  char name[kMaxName];
  if (name_part(module_file_name) == module_file_name) {
    // A bare name: the program's own folder.
    uint32_t length = os::get_module_file_name(name, kMaxName);
    if (length == 0 || length >= static_cast<uint32_t>(kMaxName)) return;
    name[length] = 0;
    *name_part(name) = 0;
    if (text_length(name) + text_length(module_file_name) >= static_cast<size_t>(kMaxName)) return;
    text_append(name, module_file_name);
  } else {
    if (text_length(module_file_name) >= static_cast<size_t>(kMaxName)) return;
    text_copy(name, module_file_name);
  }

  DiskFile file;
  file.report_errors = false;
  if (!file.open(name, nullptr)) return;
  int64_t marker = find_message_marker(&file);
  if (marker < 0 || !file.try_seek(marker, seek_from_start)) return;
  char* buffer = static_cast<char*>(mem_alloc(kMessageBufferSize));
  if (!buffer) return;
  buffer[kMessageBlockMax] = 0;
  int n = read_fully(&file, buffer, kMessageBlockMax);
  if (n <= 0) {
    mem_free(buffer);
    return;
  }
  take_block(buffer, static_cast<uint32_t>(n));
}

// The end of the text `start` may hand out: at most `limit` bytes, never splitting a
// character of the ANSI code page.
size_t whole_characters(const char* start, size_t length, size_t limit) {
  if (length <= limit) return length;
  if (os::ansi_max_char_size() > 2) {
    // UTF-8: back off over continuation bytes.
    size_t end = limit;
    while (end > 0 && (static_cast<uint8_t>(start[end]) & 0xC0) == 0x80) end--;
    return end;
  }
  size_t end = 0;
  while (end < limit) {
    size_t step = os::is_dbcs_lead_byte(static_cast<uint8_t>(start[end])) ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return end;
}

// The entry for `key` in the table: its text from after the opening quote, and its length
// up to the last quote before the line's end. Null when there is none.
const char* find_entry(const char key[9], size_t* length) {
  const char* p = message_table.data;
  const char* end = p + message_table.size;
  while (p < end) {
    const char* line_end = p;
    while (line_end < end && *line_end != kMessageSeparator) line_end++;
    if (line_end - p >= 10 && bytes_equal(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') {
      const char* text = p + 10;
      const char* close = line_end;
      while (close > text && close[-1] != '"') close--;
      // An entry without its closing quote is broken (most likely a raw line break inside
      // its text): it does not count, and a later entry or the English text is used.
      if (close > text) {
        *length = static_cast<size_t>(close - 1 - text);
        return text;
      }
    }
    p = line_end;
    while (p < end && *p == kMessageSeparator) p++;
  }
  return nullptr;
}

}  // namespace

uint32_t text_key(char kind, const char* context, const char* source) {
  uint32_t crc = crc32(0xFFFFFFFFu, &kind, 1);
  if (context) crc = crc32(crc, context, text_length(context));
  crc = crc32(crc, source, text_length(source));
  return ~crc;
}

void format_text_key(uint32_t key, char out[9]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; i--, key >>= 4) out[i] = kDigits[key & 15];
  out[8] = 0;
}

int64_t find_message_marker(DiskFile* file) {
  char chunk[kMessageScanChunk];
  for (uint32_t round = 0; round < kMessageScanChunks; round++) {
    int64_t start = file->position();
    if (start < 0) return -1;
    int n = read_fully(file, chunk, kMessageScanChunk);
    if (n < static_cast<int>(kMessageScanOverlap)) return -1;
    // Every position with kMessageScanOverlap bytes after it in this chunk; the next chunk
    // starts at the last of them, so that a marker across the boundary is seen whole.
    for (int i = 0; i + static_cast<int>(kMessageScanOverlap) <= n; i++) {
      if (is_message_marker(chunk + i)) return start + i;
      if (is_archive_marker(chunk + i)) return -1;
    }
    // A short chunk is the end of the file.
    if (n < static_cast<int>(kMessageScanChunk)) return -1;
    if (!file->try_seek(start + n - kMessageScanOverlap, seek_from_start)) return -1;
  }
  return -1;
}

uint32_t resolve_message_escapes(char* text, uint32_t size) {
  uint32_t from = 0, to = 0;
  while (from < size && text[from] != 0) {
    char c = text[from];
    if (c == '\\' && from + 1 < size) {
      char next = text[from + 1];
      char resolved = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == '"' ? '"' : next == '\\' ? '\\' : 0;
      if (resolved) {
        text[to++] = resolved;
        from += 2;
        continue;
      }
    } else if (c == '\r' || c == '\n') {
      text[to++] = kMessageSeparator;
      from++;
      continue;
    } else if (os::is_dbcs_lead_byte(static_cast<uint8_t>(c)) && from + 1 < size && text[from + 1] != 0) {
      // A double-byte character: its trail byte may be a backslash that escapes nothing.
      text[to++] = c;
      text[to++] = text[from + 1];
      from += 2;
      continue;
    }
    text[to++] = c;
    from++;
  }
  text[to] = 0;
  return to;
}

bool set_message_block(const char* block, uint32_t size) {
  free_table();
  if (size > kMessageBlockMax) size = kMessageBlockMax;
  char* buffer = static_cast<char*>(mem_alloc(kMessageBufferSize));
  if (!buffer) return false;
  copy_bytes(buffer, block, size);
  buffer[size] = 0;
  buffer[kMessageBlockMax] = 0;
  take_block(buffer, size);
  return true;
}

void load_messages(const char* module_file_name) {
  free_table();
  if (module_file_name && module_file_name[0]) read_block(module_file_name);
  // The layout: a dialog resource "RTL" decides alone; otherwise the layout switch.
  char layout[8];
  translate(kLayoutContext, layout, sizeof layout, kLayoutContext, kTextKindDialog);
  message_table.rtl = os::has_dialog_resource(kLayoutRightToLeft) || text_equal(layout, kLayoutRightToLeft) == 0;
}

void translate(const char* source, char* out, size_t out_size, const char* context, char kind) {
  if (out_size == 0) return;
  size_t length = 0;
  const char* text = nullptr;
  if (message_table.data) {
    char key[9];
    format_text_key(text_key(kind, context, source), key);
    text = find_entry(key, &length);
  }
  if (!text) {
    if (out != source) copy_text_truncated(out, source, out_size);
    return;
  }
  size_t limit = out_size - 1 < kMaxTranslation ? out_size - 1 : kMaxTranslation;
  length = whole_characters(text, length, limit);
  // The translation may overlap `out` only when `out` is the source, which is not part of
  // the table.
  copy_bytes(out, text, length);
  out[length] = 0;
}

const char* load_text(int id) {
  char* buffer = text_ring[text_ring_next++ % 8];
  buffer[0] = 0;
  if (os::load_string(static_cast<uint32_t>(id), buffer, sizeof text_ring[0]) <= 0) buffer[0] = 0;
  translate(buffer, buffer, sizeof text_ring[0], nullptr, kTextKindString);
  return buffer;
}

void reset_messages_for_tests() {
  free_table();
  message_table.rtl = false;
  text_ring_next = 0;
}
