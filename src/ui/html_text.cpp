#include "ui/html_text.h"

#include "platform/os/os.h"
#include "platform/runtime.h"

namespace {

// The default style of a page made from plain text.
const char kPageHead[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
// The head of a UTF-8 page; the charset name follows kCharsetHead.
const char kCharsetHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kCharsetTail[] = "utf-8\"></head>";
const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
// Pages past this size are not converted (the conversions count in int).
constexpr size_t kMaxConvertedPage = 0x10000000;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

char* append(char* out, const char* text) {
  size_t length = text_length(text);
  copy_bytes(out, text, length);
  return out + length;
}

// Writes the page form of the plain text `source` at `out` (no style block) and returns
// the end. Each source character yields at most 6 bytes, and for every i the first i
// source characters yield at most 6 * i bytes, which the in-place caller relies on.
char* convert_plain(char* out, const char* source) {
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
        for (size_t i = 1; i < pairs; i++) out = append(out, "<br>");
      }
      continue;
    }
    if (*p == ' ' && p > source && p[-1] == ' ')
      out = append(out, "&nbsp;");
    else
      *out++ = *p;
    p++;
  }
  *out = 0;
  return out;
}

// An entity reference at p (an "&", a name or "#" and a number, a ";" at most 20
// characters after the "&"). Returns false when p starts none; otherwise *end is past the
// ";" and *value the character it stands for, or 0 when it is dropped.
bool read_reference(const char* p, const char** end, char* value) {
  static const struct {
    const char* name;
    char value;
  } kNames[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
  const char* name = p + 1;
  const char* q = *name == '#' ? name + 1 : name;
  while (q - p <= 20 && (is_letter(*q) || is_digit(*q))) q++;
  if (q - p > 20 || *q != ';' || q == name || (*name == '#' && q == name + 1)) return false;
  *end = q + 1;
  *value = 0;
  if (*name == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    uint32_t number = 0;
    for (const char* d = name + (hex ? 2 : 1); d < q; d++) {
      char c = lower_ascii(*d);
      uint32_t digit = is_digit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'a' + 10);
      if (digit >= (hex ? 16u : 10u) || number > 0xFFFF) return true;
      number = number * (hex ? 16 : 10) + digit;
    }
    if (number >= 0x20 && number < 0x7F) *value = static_cast<char>(number);
    return true;
  }
  for (const auto& entry : kNames) {
    size_t n = text_length(entry.name);
    if (static_cast<size_t>(q - name) == n && text_equal_bounded(name, entry.name, n) == 0) *value = entry.value;
  }
  return true;
}

// A "<" that the browser takes as the start of markup.
bool opens_tag(const char* p) { return is_letter(p[1]) || p[1] == '/' || p[1] == '!' || p[1] == '?'; }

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
  char* out = append(buffer, kPageHead);
  convert_plain(out, source);
}

size_t page_to_utf8(char* page, size_t length, size_t capacity, size_t charset_at) {
  // The UTF-16 form is a copy, so a failure before the last step leaves the page as it
  // was; should the last step fail halfway, the page is restored from that copy.
  wchar16* wide = nullptr;
  int units = 0;
  if (length < kMaxConvertedPage) {
    units = os::multi_byte_to_wide(os::kCodePageAnsi, page, static_cast<int>(length), nullptr, 0);
    if (units > 0) wide = static_cast<wchar16*>(mem_alloc(static_cast<size_t>(units) * sizeof(wchar16)));
  }
  if (wide && os::multi_byte_to_wide(os::kCodePageAnsi, page, static_cast<int>(length), wide, units) == units) {
    int bytes = os::wide_to_multi_byte(os::kCodePageUtf8, wide, units, nullptr, 0);
    if (bytes > 0 && sizeof kByteOrderMark + static_cast<size_t>(bytes) < capacity) {
      if (os::wide_to_multi_byte(os::kCodePageUtf8, wide, units, page + sizeof kByteOrderMark, bytes) == bytes) {
        copy_bytes(page, kByteOrderMark, sizeof kByteOrderMark);
        size_t encoded = sizeof kByteOrderMark + static_cast<size_t>(bytes);
        page[encoded] = 0;
        mem_free(wide);
        return encoded;
      }
      int restored = os::wide_to_multi_byte(os::kCodePageAnsi, wide, units, page, static_cast<int>(capacity - 1));
      length = restored > 0 ? static_cast<size_t>(restored) : 0;
      page[length] = 0;
    }
  }
  mem_free(wide);
  if (charset_at < length) page[charset_at] = '_';
  return length;
}

size_t build_page(char* page, const char* text, bool utf8) {
  // The longest page: the style block, "<html>", the head, 6 bytes per text character and
  // "</html>"; in UTF-8 a character takes at most as many bytes as "&nbsp;", and the
  // byte-order mark comes on top.
  static_assert(sizeof kPageHead + sizeof "<html>" + sizeof kCharsetHead + sizeof kCharsetTail +
                        sizeof "</html>" + sizeof kByteOrderMark <
                    256,
                "the page head fits the buffer's reserve");
  bool html = has_closing_tag(text);
  char* out = page;
  if (!html) out = append(out, kPageHead);
  out = append(out, "<html>");
  size_t charset_at = 0;
  if (utf8) {
    out = append(out, kCharsetHead);
    charset_at = static_cast<size_t>(out - page);
    out = append(out, kCharsetTail);
  }
  const char* body = text;
  while (*body == ' ') body++;
  bool own_page = starts_with_tag(body, "<html>");
  body = own_page ? body + 6 : text;
  if (html) {
    out = append(out, body);
  } else {
    out = convert_plain(out, body);
  }
  if (!own_page) out = append(out, "</html>");
  *out = 0;
  size_t length = static_cast<size_t>(out - page);
  if (utf8) length = page_to_utf8(page, length, html_buffer_size(text_length(text)), charset_at);
  return length;
}

char* html_to_plain(const char* text) {
  bool html = has_closing_tag(text);
  char* result = static_cast<char*>(mem_alloc_or_die(text_length(text) + 1));
  char* out = result;
  auto ends_with_space = [&] { return out > result && out[-1] == ' '; };
  // In an HTML text the browser shows no white space at the start of a line.
  auto at_line_start = [&] { return out == result || out[-1] == '\n'; };
  const char* p = text;
  while (*p) {
    const char* tag_end = *p == '<' && opens_tag(p) ? find_char(p, '>') : nullptr;
    if (!tag_end) {
      char c = *p++;
      if (html && (c == '\r' || c == '\n')) {
        if (!at_line_start() && !ends_with_space()) *out++ = ' ';
        continue;
      }
      if (html && c == '&') {
        const char* end;
        char value;
        if (read_reference(p - 1, &end, &value)) {
          if (value) *out++ = value;
          p = end;
          continue;
        }
      }
      if (c == ' ' && (ends_with_space() || (html && at_line_start()))) continue;
      *out++ = c;
      continue;
    }
    // A tag: the line breaks it stands for, then skip it (a style block as a whole).
    if (starts_with_tag(p, "</p>")) {
      out = append(out, "\r\n\r\n");
    } else if (starts_with_tag(p, "<br>")) {
      out = append(out, "\r\n");
    }
    if (starts_with_tag(p, "<style>")) {
      const char* style_end = find_tag(p, "</style>");
      if (style_end) tag_end = style_end + 7;
    }
    p = tag_end + 1;
  }
  *out = 0;
  return result;
}
