#include "ui/html_text.h"

#include "platform/runtime.h"

namespace {

const char kPageHead[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// `text` begins with `tag` (lowercase ASCII), letter case ignored.
bool starts_with_tag(const char* text, const char* tag) {
  for (; *tag; text++, tag++)
    if (lower_ascii(*text) != *tag) return false;
  return true;
}

// The first occurrence of `tag` (lowercase ASCII) in `text`, letter case ignored; null
// when there is none.
const char* find_tag(const char* text, const char* tag) {
  for (; *text; text++)
    if (starts_with_tag(text, tag)) return text;
  return nullptr;
}

}  // namespace

bool has_closing_tag(const char* text) {
  for (const char* p = text; *p; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int k = 2; k <= 19 && p[k]; k++)
      if (p[k] == '>') return true;
  }
  return false;
}

void plain_to_html(char* buffer) {
  size_t length = text_length(buffer);
  size_t size = html_buffer_size(length);
  // The text moves to the tail of the buffer and is converted forwards into the front.
  // After i source characters the output holds at most sizeof kPageHead + 6 * i bytes,
  // which stays below the source position 5 * length + 255 + i for every i <= length, so
  // the output never overtakes the unread source.
  char* source = buffer + size - length - 1;
  move_bytes(source, buffer, length + 1);
  char* out = buffer;
  copy_bytes(out, kPageHead, sizeof kPageHead - 1);
  out += sizeof kPageHead - 1;
  const char* p = source;
  while (*p) {
    if (p[0] == '\r' && p[1] == '\n') {
      size_t pairs = 0;
      while (p[0] == '\r' && p[1] == '\n') {
        pairs++;
        p += 2;
      }
      if (pairs == 1) {
        *out++ = '\r';
        *out++ = '\n';
      } else {
        for (size_t i = 1; i < pairs; i++) {
          copy_bytes(out, "<br>", 4);
          out += 4;
        }
      }
      continue;
    }
    if (*p == ' ' && p > source && p[-1] == ' ') {
      copy_bytes(out, "&nbsp;", 6);
      out += 6;
    } else {
      *out++ = *p;
    }
    p++;
  }
  *out = 0;
}

char* html_to_plain(const char* text) {
  bool html = has_closing_tag(text);
  char* result = static_cast<char*>(mem_alloc_or_die(text_length(text) + 1));
  char* out = result;
  auto ends_with_space = [&] { return out > result && out[-1] == ' '; };
  const char* p = text;
  while (*p) {
    if (*p != '<') {
      char c = *p;
      if (html && (c == '\r' || c == '\n')) {
        if (out > result && !ends_with_space()) *out++ = ' ';
        p++;
        continue;
      }
      if (html && c == '&') {
        const char* end = nullptr;
        for (int k = 1; k <= 20 && p[k]; k++) {
          if (p[k] == ';') {
            end = p + k;
            break;
          }
        }
        if (end) {
          p = end + 1;
          continue;
        }
      }
      if (c == ' ' && ends_with_space()) {
        p++;
        continue;
      }
      *out++ = c;
      p++;
      continue;
    }
    // A tag: the line breaks it stands for, then skip it (a style block as a whole).
    if (starts_with_tag(p, "</p>")) {
      copy_bytes(out, "\r\n\r\n", 4);
      out += 4;
    } else if (starts_with_tag(p, "<br>")) {
      copy_bytes(out, "\r\n", 2);
      out += 2;
    }
    const char* end;
    if (starts_with_tag(p, "<style>")) {
      end = find_tag(p, "</style>");
      if (end) end += 7;
    } else {
      end = find_char(p, '>');
    }
    if (!end) break;
    p = end + 1;
  }
  *out = 0;
  return result;
}
