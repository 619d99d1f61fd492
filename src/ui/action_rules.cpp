/*
 * Implements the shared after-extraction rules on caller-owned buffers, with no per-call
 * allocation and no system calls beyond file-existence checks. Program commands are split in
 * place: the file and parameter pointers point into the command itself, which gains terminators,
 * so the command must outlive the ProgramCommand. Shortcut resolution copies the source field
 * first and tries prefixes of it against the current folder, so its result depends on that folder
 * and on which files exist when it runs.
 */
#include "ui/action_rules.h"

#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace {

bool file_exists(const char* name) { return os::get_file_attributes(name) != os::kInvalidFileAttributes; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// --- Setup and Presetup ------------------------------------------------------------------------

void append_command_tail(char* command, size_t size, const char* tail) {
  if (tail[0] == 0) return;
  size_t used = text_length(command);
  // The space is added only while it and a terminator still fit; otherwise the tail is copied
  // straight after the command and cut.
  if (tail[0] != ' ' && used + 1 < size) {
    command[used++] = ' ';
    command[used] = 0;
  }
  copy_text_truncated(command + used, tail, size - used);
}

void split_program_command(char* command, ProgramCommand* out) {
  out->file = command[0] == '"' ? command + 1 : command;
  out->parameters = "";
  // Scanning from the first character lets an opening quote be matched too: for `"my setup.exe"
  // /s` the quote after "exe" becomes a space, the scan resumes there, that space becomes the
  // terminator and the parameters are "/s".
  for (char* p = command; *p; p++) {
    if (*p == '"') {
      // The quoted part: its closing quote becomes the blank that ends the name.
      char* close = find_char(p + 1, '"');
      // An unclosed quote leaves the whole rest as the file name and the parameters "".
      if (!close) break;
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      out->parameters = p + 1;
      break;
    }
  }
  out->install_verb = has_extension(out->file, "inf");
}

bool presetup_missing(const char* file) {
  if (file_exists(file)) return false;
  char with_exe[kMaxName + 8];
  format_text(with_exe, sizeof with_exe, "%s.exe", file);
  return !file_exists(with_exe);
}

uint32_t program_pause_ms(bool program_file, bool presetup, bool temp_mode) {
  if (program_file) return 0;
  // For example, a document in a TempMode Setup run waits 7,000 ms, but a Presetup document waits
  // 200 ms even in TempMode.
  if (temp_mode && !presetup) return 7000;
  return presetup ? 200 : 1000;
}

const char* next_argument(const char* cursor, char* out, size_t size) {
  out[0] = 0;
  if (!cursor) return nullptr;
  while (is_blank(*cursor)) cursor++;
  if (*cursor == 0) return nullptr;
  size_t n = 0;
  bool quoted = false;
  for (; *cursor && (quoted || !is_blank(*cursor)); cursor++) {
    char c = *cursor;
    // An escaped quote is stored without toggling quoting, and both characters are consumed.
    if (c == '\\' && cursor[1] == '"') {
      c = '"';
      cursor++;
    } else if (c == '"') {
      // A quote is dropped, not stored: `""` ends with an empty `out` but a non-null cursor, which
      // counts as an empty argument.
      quoted = !quoted;
      continue;
    }
    if (n + 1 < size) out[n++] = c;
  }
  out[n] = 0;
  return cursor;
}

// --- Shortcuts -----------------------------------------------------------------------------------

namespace {

int shortcut_folder_id(const char* location) {
  switch (location[0]) {
    case 'P':
    case 'p': return kFolderPrograms;
    case 'S':
    case 's': return kFolderStartMenu;
    case 'T':
    case 't': return kFolderStartup;
    default: return kFolderDesktopDirectory;
  }
}

// An unquoted source that names no file: the last blank or "/" before which an existing
// file is named ends the target.
void split_at_existing_file(char* target, char* arguments, size_t arguments_size) {
  char* cut = nullptr;
  // next_char steps over double-byte characters, so a trail byte that equals a blank or "/" is
  // never taken for a separator.
  for (char* p = target; *p; p = next_char(p)) {
    if (*p != ' ' && *p != '/') continue;
    // The cut is temporary and the scan goes on, so each later match overwrites `arguments` and
    // the last match decides where the target ends.
    char kept = *p;
    *p = 0;
    bool names_file = file_exists(target);
    *p = kept;
    if (!names_file) continue;
    cut = p;
    const char* rest = p + 1;
    if (kept == ' ') {
      while (*rest == ' ') rest++;
      copy_text_truncated(arguments, rest, arguments_size);
    } else {
      copy_text_truncated(arguments, p, arguments_size);  // the "/" begins the arguments
    }
  }
  // When no prefix names a file, the target stays whole and the arguments stay empty.
  if (cut) *cut = 0;
}

}  // namespace

void resolve_shortcut(char (*fields)[kScriptLineSize], ShortcutRequest* out) {
  out->folder_id = shortcut_folder_id(fields[0]);
  out->arguments[0] = 0;
  char source[kScriptLineSize];
  copy_text_truncated(source, fields[1], sizeof source);
  char* target = source;
  bool quoted = target[0] == '"';
  if (quoted) {
    target++;
    char* close = find_char_dbcs(target, '"');
    // Without a closing quote the target runs to the end of the field and there are no arguments.
    if (close) {
      *close = 0;
      copy_text_truncated(out->arguments, close + 1, sizeof out->arguments);
    }
  } else if (!file_exists(target)) {
    split_at_existing_file(target, out->arguments, sizeof out->arguments);
  }

  const char* named = fields[4][0] ? fields[4] : quoted ? target : fields[1];
  copy_text_truncated(out->name, name_part(named), sizeof out->name);
  char cut_target[kMaxName];
  copy_text_truncated(cut_target, target, sizeof cut_target);
  full_path(cut_target, out->target);
  out->icon[0] = 0;
  if (fields[5][0]) {
    char icon[kMaxName];
    copy_text_truncated(icon, fields[5], sizeof icon);
    full_path(icon, out->icon);
  }
}

// --- The remembered destination ------------------------------------------------------------------

void saved_path_value_name(const char* script_path, char* out) {
  copy_text_truncated(out, script_path, kMaxName);
  for (char* p = out; *p; p = next_char(p))
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}
