#include "ui/desktop_entry.h"

#include "platform/runtime.h"

namespace {

// A text that is filled piece by piece and remembers when a piece did not fit.
struct EntryText {
  char* out;
  size_t size;
  size_t used;
  bool full;

  void put(char c) {
    if (used + 1 >= size) {
      full = true;
      return;
    }
    out[used++] = c;
  }
  void put(const char* text) {
    for (; *text; text++) put(*text);
  }
};

// A value as the format stores it: the string escapes for a backslash and the line
// breaks, a leading space kept as an escape (values are read without their leading
// blanks), and other control characters (which no value may hold) as spaces.
void put_value(EntryText* text, const char* value) {
  for (const char* p = value; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\': text->put("\\\\"); break;
      case '\n': text->put("\\n"); break;
      case '\t': text->put("\\t"); break;
      case '\r': text->put("\\r"); break;
      case ' ': text->put(p == value ? "\\s" : " "); break;
      default: text->put(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c)); break;
    }
  }
}

void put_line(EntryText* text, const char* key, const char* value) {
  text->put(key);
  text->put('=');
  put_value(text, value);
  text->put('\n');
}

// The characters after which a part of the command must be quoted.
bool is_reserved(char c) {
  return find_char(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// One part of the command line in its quoted form where needed, into `out` (before the
// value escapes, which put_value adds over the whole line).
void put_command_part(EntryText* line, const char* part) {
  bool quote = part[0] == 0;
  for (const char* p = part; *p; p++)
    if (is_reserved(*p)) quote = true;
  if (quote) line->put('"');
  for (const char* p = part; *p; p++) {
    if (*p == '%') {
      line->put("%%");  // a literal percent sign, not a field code
      continue;
    }
    if (quote && (*p == '"' || *p == '`' || *p == '$' || *p == '\\')) line->put('\\');
    line->put(*p);
  }
  if (quote) line->put('"');
}

}  // namespace

size_t build_desktop_entry(const DesktopEntry& entry, char* out, size_t size) {
  if (size == 0) return 0;
  // The command line first, in a buffer of its own: its value escapes come on top.
  size_t command_size = size;
  char* command = static_cast<char*>(mem_alloc(command_size));
  if (!command) return 0;
  EntryText line = {command, command_size, 0, false};
  for (const char* const* part = entry.command; *part; part++) {
    if (part != entry.command) line.put(' ');
    put_command_part(&line, *part);
  }
  command[line.used] = 0;

  EntryText text = {out, size, 0, line.full};
  text.put("[Desktop Entry]\n");
  put_line(&text, "Type", "Application");
  put_line(&text, "Version", "1.0");
  put_line(&text, "Name", entry.name);
  if (entry.comment[0]) put_line(&text, "Comment", entry.comment);
  put_line(&text, "Exec", command);
  if (entry.working_folder[0]) put_line(&text, "Path", entry.working_folder);
  if (entry.icon[0]) put_line(&text, "Icon", entry.icon);
  mem_free(command);
  if (text.full) {
    out[0] = 0;
    return 0;
  }
  out[text.used] = 0;
  return text.used;
}

bool desktop_folder_from_user_dirs(const char* text, const char* home, char* out, size_t size) {
  const char kKey[] = "XDG_DESKTOP_DIR=";
  const size_t key_length = sizeof kKey - 1;
  out[0] = 0;
  for (const char* line = text; line && *line;) {
    const char* end = find_char(line, '\n');
    size_t length = end ? static_cast<size_t>(end - line) : text_length(line);
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (text_equal_bounded(p, kKey, key_length) == 0 && p + key_length <= line + length) {
      // The value is quoted; the last such line counts, as when the file is read by a shell.
      const char* value = p + key_length;
      const char* value_end = line + length;
      while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t' || value_end[-1] == '\r')) value_end--;
      if (value < value_end && *value == '"' && value_end[-1] == '"' && value_end - value >= 2) {
        value++;
        value_end--;
      }
      char folder[4096];
      size_t n = 0;
      const char* rest = value;
      bool usable = true;
      if (value_end - value >= 5 && text_equal_bounded(value, "$HOME", 5) == 0 &&
          (value + 5 == value_end || value[5] == '/')) {
        n = text_length(home);
        if (n >= sizeof folder) usable = false;
        if (usable) copy_bytes(folder, home, n);
        rest = value + 5;
      } else if (value == value_end || *value != '/') {
        usable = false;  // only absolute paths and paths under $HOME are allowed
      }
      for (; usable && rest < value_end; rest++) {
        if (n + 1 >= sizeof folder) usable = false;
        else folder[n++] = *rest;
      }
      if (usable) {
        while (n > 1 && folder[n - 1] == '/') n--;
        folder[n] = 0;
        // The home folder itself means the user has no desktop folder of its own.
        size_t home_length = text_length(home);
        while (home_length > 1 && home[home_length - 1] == '/') home_length--;
        bool is_home = n == home_length && text_equal_bounded(folder, home, n) == 0;
        if (is_home || n + 1 > size) {
          out[0] = 0;
        } else {
          copy_text_truncated(out, folder, size);
        }
      }
    }
    line = end ? end + 1 : nullptr;
  }
  return out[0] != 0;
}
