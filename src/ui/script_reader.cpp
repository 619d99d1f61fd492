#include "ui/script_reader.h"

#include "app/errors.h"
#include "platform/os/os.h"
#include "platform/runtime.h"

namespace {

constexpr size_t kLineMax = kScriptLineSize - 1;

// The block under construction: `length` characters in `text` of `capacity` bytes, always
// terminated; at most kScriptBlockMax characters.
struct BlockText {
  char* text;
  size_t length;
  size_t capacity;

  void reserve(size_t characters) {
    if (characters + 1 <= capacity) return;
    size_t grown = capacity + capacity / 4 + 256;
    if (grown < characters + 1) grown = characters + 1;
    if (grown > kScriptBlockMax + 1) grown = kScriptBlockMax + 1;
    char* bigger = static_cast<char*>(mem_realloc(text, grown));
    if (!bigger) MemoryError();
    text = bigger;
    capacity = grown;
  }
  // Appends as much of `n` characters as the limit leaves room for.
  void append(const char* add, size_t n) {
    if (n > kScriptBlockMax - length) n = kScriptBlockMax - length;
    reserve(length + n);
    copy_bytes(text + length, add, n);
    length += n;
    text[length] = 0;
  }
};

}  // namespace

const char* read_script_line(const char* cursor, char* line_out, char* value_out, bool* has_equals_out) {
  if (has_equals_out) *has_equals_out = false;
  line_out[0] = 0;
  if (value_out) value_out[0] = 0;
  if (!cursor || *cursor == 0) return nullptr;

  // The raw value before expansion; both parts together hold at most kLineMax characters,
  // so neither can overflow its buffer.
  char raw_value[kScriptLineSize];
  size_t line_length = 0, value_length = 0, taken = 0;
  bool split = false;
  const char* p = cursor;
  for (; *p != 0 && *p != '\r' && *p != '\n'; p++) {
    if (taken == kLineMax) continue;  // the rest of an overlong line is dropped
    taken++;
    if (value_out && !split && *p == '=') {
      split = true;
    } else if (split) {
      raw_value[value_length++] = *p;
    } else {
      line_out[line_length++] = *p;
    }
  }
  line_out[line_length] = 0;
  if (*p == '\r') {
    p++;
    if (*p != 0) p++;  // the LF of CR LF (whatever the character is)
  } else if (*p == '\n') {
    p++;
  }
  if (split) {
    raw_value[value_length] = 0;
    os::expand_environment_strings(raw_value, value_out, kScriptLineSize);
    if (has_equals_out) *has_equals_out = true;
  }
  return p;
}

const char* split_script_fields(const char* cursor, char* field_out) {
  field_out[0] = 0;
  if (!cursor || *cursor == 0) return nullptr;
  size_t length = 0;
  bool quoted = false;
  const char* p = cursor;
  auto put = [&](char c) {
    if (length < kLineMax) field_out[length++] = c;
  };
  while (*p != 0) {
    char c = *p;
    if (c == '"') {
      if (p[1] == '"') {
        // A bare "" as the whole field is an empty quoted string, handled below; any
        // other doubled quote is one literal quote.
        bool empty_field = p == cursor && !quoted && (p[2] == ',' || p[2] == 0);
        if (!empty_field) {
          put('"');
          p += 2;
          continue;
        }
      }
      if (quoted) {
        quoted = false;
      } else if (find_char(p + 1, '"')) {
        quoted = true;
      } else {
        put('"');  // no partner: an ordinary character
      }
      p++;
      continue;
    }
    if (c == ',' && !quoted) {
      p++;
      while (*p == ' ' || *p == '\t') p++;
      field_out[length] = 0;
      return p;
    }
    put(c);
    p++;
  }
  field_out[length] = 0;
  return p;
}

char* read_script_block(const char* cursor) {
  BlockText block = {nullptr, 0, 0};
  block.append("", 0);
  char line[kScriptLineSize];
  while ((cursor = read_script_line(cursor, line, nullptr, nullptr)) != nullptr) {
    if (block.length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    block.append(line, text_length(line));
    while (block.length > 0 && block.text[block.length - 1] == ' ') block.text[--block.length] = 0;
    // The line end only as a whole: a block cut at its limit never ends in a lone CR.
    if (kScriptBlockMax - block.length >= 2) block.append("\r\n", 2);
  }
  return block.text;
}

void unescape_question(char* text) {
  char* out = text;
  for (const char* p = text; *p != 0; p++) {
    if (*p == '\\' && p[1] == '\\') {
      *out++ = '\\';
      p++;
    } else if (*p == '\\' && p[1] == 'n') {
      *out++ = '\n';
      p++;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}
