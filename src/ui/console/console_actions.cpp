#include "ui/console/console_actions.h"

#include "app/errors.h"
#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "ui/action_rules.h"
#include "ui/console/console_texts.h"
#include "ui/after_actions.h"
#include "ui/desktop_entry.h"
#include "ui/frontend.h"
#include "ui/script_settings.h"

namespace {

// The saved-paths file is a few lines; a larger one is not ours to read.
constexpr uint32_t kMaxSavedPathsFile = 1 << 20;

bool exists(const char* name) { return os::get_file_attributes(name) != os::kInvalidFileAttributes; }

// Names of the system (environment, the user-dirs file) to the engine's form and back.
void to_engine_form(char* name) {
  for (char* p = name; *p; p++)
    if (*p == '/') *p = '\\';
}
void to_native_form(char* name) {
  for (char* p = name; *p; p++)
    if (*p == '\\') *p = '/';
}

bool append(char* path, const char* add) {
  size_t used = text_length(path);
  size_t length = text_length(add);
  if (used + length >= static_cast<size_t>(kMaxName)) return false;
  copy_bytes(path + used, add, length + 1);
  return true;
}

// An environment variable holding an absolute folder, in the engine's form.
bool absolute_variable(const char* variable, char* out) {
  uint32_t length = os::get_environment_variable(variable, out, kMaxName);
  if (length == 0 || length >= static_cast<uint32_t>(kMaxName) || out[0] != '/') return false;
  to_engine_form(out);
  return true;
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the default under the home folder.
bool xdg_folder(const char* variable, const char* default_under_home, char* out) {
  if (absolute_variable(variable, out)) return true;
  return absolute_variable("HOME", out) && append(out, default_under_home);
}

// A whole small file as a heap text (mem_free); null when missing or too large.
char* read_small_file(const char* name) {
  os::Handle file = os::create_file(name, os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
  if (file == os::kInvalidHandle) return nullptr;
  char* text = static_cast<char*>(mem_alloc(kMaxSavedPathsFile + 1));
  uint32_t used = 0;
  bool ok = text != nullptr;
  while (ok && used <= kMaxSavedPathsFile) {
    uint32_t got = 0;
    if (!os::read_file(file, text + used, kMaxSavedPathsFile + 1 - used, &got)) ok = false;
    if (got == 0) break;
    used += got;
  }
  os::close_handle(file);
  if (!ok || used > kMaxSavedPathsFile) {
    mem_free(text);
    return nullptr;
  }
  text[used] = 0;
  return text;
}

// --- Programs ------------------------------------------------------------------------------------

// A name without a folder, looked for in the folders of PATH as a shell would; the full
// name in the engine's form into `out`.
bool find_in_path(const char* name, char* out) {
  char* path = static_cast<char*>(mem_alloc(8192));
  if (!path) return false;
  uint32_t length = os::get_environment_variable("PATH", path, 8192);
  bool found = false;
  if (length > 0 && length < 8192) {
    for (char* folder = path; !found && folder;) {
      char* end = find_char(folder, ':');
      if (end) *end = 0;
      // An empty element would mean the current folder: not taken, the destination
      // holds what the archive brought.
      if (folder[0] == '/') {
        format_text(out, kMaxName, "%s/%s", folder, name);
        to_engine_form(out);
        found = os::is_executable_file(out);
      }
      folder = end ? end + 1 : nullptr;
    }
  }
  mem_free(path);
  return found;
}

// A file started as a program: one this user may execute, or one that begins as a program
// does (a script's "#!", an ELF header), which is given the execute permission first: an
// archive carries no Linux permissions, so an extracted program arrives without it. Any
// other file is a document.
bool prepare_program(const char* file) {
  if (os::is_executable_file(file)) return true;
  os::Handle handle = os::create_file(file, os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
  if (handle == os::kInvalidHandle) return false;
  char head[4] = {0, 0, 0, 0};
  uint32_t got = 0;
  os::read_file(handle, head, sizeof head, &got);
  os::close_handle(handle);
  bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  bool elf = got == 4 && bytes_equal(head, "\x7f" "ELF", 4) == 0;
  return (script || elf) && os::make_executable(file) && os::is_executable_file(file);
}

// The arguments of a parameter text as a list that ends with null, in one heap block
// (mem_free): the pointers first, then the texts. `first` (may be null) comes before them.
const char** argument_list(const char* first, const char* parameters) {
  size_t length = text_length(parameters);
  size_t most = length / 2 + 3;  // arguments are separated by blanks; plus `first` and null
  size_t text_size = length + most + (first ? text_length(first) + 1 : 0);
  char* block = static_cast<char*>(mem_alloc(most * sizeof(char*) + text_size));
  if (!block) MemoryError();
  const char** list = reinterpret_cast<const char**>(block);
  char* texts = block + most * sizeof(char*);
  size_t count = 0;
  if (first) {
    list[count++] = text_copy(texts, first);
    texts += text_length(first) + 1;
  }
  char argument[kProgramCommandSize];
  for (const char* cursor = parameters; (cursor = next_argument(cursor, argument, sizeof argument)) != nullptr;) {
    list[count++] = text_copy(texts, argument);
    texts += text_length(argument) + 1;
  }
  list[count] = nullptr;
  return list;
}

void report_not_started(ConsoleTextId text_id, const char* name) {
  char shown[kMaxName];
  copy_text_truncated(shown, name, sizeof shown);
  to_native_form(shown);
  char text[kMaxName + 100];
  format_text(text, sizeof text, console_text(text_id), shown);
  log_error_line(text);
  // The installation asked for this program and it did not run: the run is not a full
  // success, whatever else went well.
  SetExitCode(ExitWarning);
}

}  // namespace

void console_run_program(char* command, bool presetup) {
  append_command_tail(command, kProgramCommandSize, command_tail);
  ProgramCommand parts;
  split_program_command(command, &parts);
  if (presetup && presetup_missing(parts.file)) return;
  char file[kMaxName];
  bool found = exists(parts.file);
  if (found)
    full_path(parts.file, file);
  else if (!find_any_char(parts.file, "\\/"))
    found = find_in_path(parts.file, file);
  if (!found) {
    report_not_started(kConsoleNoSuchProgram, parts.file);
    return;
  }

  bool program = prepare_program(file);
  char opener[kMaxName];
  if (!program && !find_in_path("xdg-open", opener)) {
    report_not_started(kConsoleNoOpener, file);
    return;
  }
  char native[kMaxName];
  copy_text_truncated(native, file, sizeof native);
  to_native_form(native);
  // xdg-open takes the document alone: parameters have no place there.
  const char** arguments = program ? argument_list(nullptr, parts.parameters) : argument_list(native, "");
  os::Handle process;
  bool started = os::start_process(program ? file : opener, arguments, &process);
  mem_free(arguments);
  if (!started) {
    report_not_started(program ? kConsoleCannotStart : kConsoleCannotOpen, file);
    return;
  }
  // As on Windows: a Presetup program, and every program of a TempMode run (whose folder
  // goes away afterwards), is waited for.
  if (script_settings.temp_mode || presetup) {
    while (!os::wait_process(process, 100)) {
    }
  }
  os::close_process(process);
  uint32_t pause = program_pause_ms(program, presetup, script_settings.temp_mode);
  if (pause) os::sleep_ms(pause);
}

// --- Shortcuts -----------------------------------------------------------------------------------

bool shortcut_folder(int folder_id, const char* subfolder, char* out) {
  bool ok;
  switch (folder_id) {
    case kFolderPrograms:
    case kFolderStartMenu:
      ok = xdg_folder("XDG_DATA_HOME", "\\.local\\share", out) && append(out, "\\applications");
      break;
    case kFolderStartup:
      // The autostart folder is read without its subfolders.
      ok = xdg_folder("XDG_CONFIG_HOME", "\\.config", out) && append(out, "\\autostart");
      subfolder = "";
      break;
    default: {
      char home[kMaxName], config[kMaxName], dirs_file[kMaxName];
      if (!absolute_variable("HOME", home)) return false;
      ok = false;
      if (xdg_folder("XDG_CONFIG_HOME", "\\.config", config)) {
        copy_text_truncated(dirs_file, config, sizeof dirs_file);
        if (append(dirs_file, "\\user-dirs.dirs")) {
          char* dirs = read_small_file(dirs_file);
          if (dirs) {
            char native_home[kMaxName];
            copy_text_truncated(native_home, home, sizeof native_home);
            to_native_form(native_home);
            ok = desktop_folder_from_user_dirs(dirs, native_home, out, kMaxName);
            mem_free(dirs);
            to_engine_form(out);
          }
        }
      }
      if (!ok) {
        copy_text_truncated(out, home, kMaxName);
        ok = append(out, "\\Desktop");
      }
      break;
    }
  }
  if (!ok || !append(out, "\\")) return false;
  if (subfolder[0] && !(append(out, subfolder) && append(out, "\\"))) return false;
  create_path(out, nullptr, false);
  return true;
}

void console_make_shortcut(char (*fields)[kScriptLineSize]) {
  if (fields[1][0] == 0) return;
  ShortcutRequest* request = static_cast<ShortcutRequest*>(mem_alloc(sizeof(ShortcutRequest)));
  if (!request) MemoryError();
  resolve_shortcut(fields, request);
  char folder[kMaxName];
  // A shortcut named like a Windows one is named like a desktop entry instead.
  char* name = request->name;
  char* dot = extension(name);
  if (dot && (has_extension(name, "lnk") || has_extension(name, "desktop"))) *dot = 0;
  char file[kMaxName];
  bool placed = name[0] != 0 && shortcut_folder(request->folder_id, fields[2], folder);
  if (placed) {
    copy_text_truncated(file, folder, sizeof file);
    placed = append(file, name) && append(file, ".desktop");
  }
  if (placed) {
    bool program = prepare_program(request->target);
    char target[kMaxName], working[kMaxName], icon[kMaxName];
    copy_text_truncated(target, request->target, sizeof target);
    copy_text_truncated(working, request->target, sizeof working);
    cut_name_part(working);
    copy_text_truncated(icon, request->icon, sizeof icon);
    to_native_form(target);
    to_native_form(working);
    to_native_form(icon);
    // A document opens with the desktop's own program for it.
    const char** command = program ? argument_list(target, request->arguments) : nullptr;
    const char* document_command[] = {"xdg-open", target, nullptr};
    DesktopEntry entry = {name, fields[3], command ? command : document_command, working, icon};
    size_t size = 3 * kScriptLineSize + 4 * kMaxName;
    char* text = static_cast<char*>(mem_alloc(size));
    if (!text) MemoryError();
    size_t length = build_desktop_entry(entry, text, size);
    // Desktops start a launcher on the desktop only when it is executable.
    if (length > 0 && replace_file(file, text, length) && request->folder_id == kFolderDesktopDirectory)
      os::make_executable(file);
    mem_free(text);
    mem_free(command);
  }
  mem_free(request);
}

// --- The remembered destinations ---------------------------------------------------------------

namespace {

const char kSavedPathsHeader[] =
    "# The folders that Qel installers last installed to: per proposed destination, its\n"
    "# remembered name, a tab and the folder.\n";

// One field of a saved-paths line, unescaped, into `out` (of `size` bytes); returns where
// it ended (at the tab, the line end or the end of the text).
const char* read_field(const char* p, char* out, size_t size) {
  size_t n = 0;
  for (; *p && *p != '\t' && *p != '\n' && *p != '\r'; p++) {
    char c = *p;
    if (c == '\\' && p[1]) {
      p++;
      c = *p == 't' ? '\t' : *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p;
    }
    if (n + 1 < size) out[n++] = c;
  }
  out[n] = 0;
  return p;
}

void put_field(char* out, size_t* used, const char* field) {
  for (const char* p = field; *p; p++) {
    const char* escape = *p == '\\' ? "\\\\" : *p == '\t' ? "\\t" : *p == '\n' ? "\\n" : *p == '\r' ? "\\r" : nullptr;
    if (escape) {
      copy_bytes(out + *used, escape, 2);
      *used += 2;
    } else {
      out[(*used)++] = *p;
    }
  }
}

// Calls `visit(name, folder, line_start, line_end)` for each entry line of the text.
template <typename Visit>
void for_each_entry(const char* text, Visit visit) {
  char name[kMaxName], folder[kMaxName];
  for (const char* line = text; line && *line;) {
    const char* end = find_char(line, '\n');
    const char* next = end ? end + 1 : line + text_length(line);
    if (*line != '#') {
      const char* p = read_field(line, name, sizeof name);
      if (*p == '\t') {
        read_field(p + 1, folder, sizeof folder);
        visit(name, folder, line, next);
      }
    }
    line = next;
  }
}

}  // namespace

bool saved_paths_find(const char* text, const char* name, char* out, size_t size) {
  bool found = false;
  // The last entry of the name counts.
  for_each_entry(text, [&](const char* entry_name, const char* folder, const char*, const char*) {
    if (text_equal(entry_name, name) == 0 && folder[0]) {
      copy_text_truncated(out, folder, size);
      found = true;
    }
  });
  return found;
}

char* saved_paths_replace(const char* text, const char* name, const char* folder) {
  size_t old_length = text ? text_length(text) : 0;
  // Escapes at most double a field; the entry adds a tab and a line end.
  size_t size = sizeof kSavedPathsHeader + old_length + 2 * (text_length(name) + text_length(folder)) + 4;
  char* out = static_cast<char*>(mem_alloc(size));
  if (!out) MemoryError();
  size_t used = 0;
  copy_bytes(out, kSavedPathsHeader, sizeof kSavedPathsHeader - 1);
  used = sizeof kSavedPathsHeader - 1;
  if (text) {
    for_each_entry(text, [&](const char* entry_name, const char*, const char* start, const char* end) {
      if (text_equal(entry_name, name) == 0) return;
      copy_bytes(out + used, start, static_cast<size_t>(end - start));
      used += static_cast<size_t>(end - start);
      if (end[-1] != '\n') out[used++] = '\n';
    });
  }
  put_field(out, &used, name);
  out[used++] = '\t';
  put_field(out, &used, folder);
  out[used++] = '\n';
  out[used] = 0;
  return out;
}

bool saved_paths_file(char* out) {
  return xdg_folder("XDG_CONFIG_HOME", "\\.config", out) && append(out, "\\qel\\destinations");
}

bool replace_file(const char* name, const char* data, size_t length) {
  char aside[kMaxName + 32];
  os::Handle file = os::kInvalidHandle;
  for (int n = 0; n < 100 && file == os::kInvalidHandle; n++) {
    format_text(aside, sizeof aside, "%s.%d.new", name, n);
    // A new file only: a name already taken (by an interrupted run, or planted) is passed over.
    file = os::create_file(aside, os::kGenericWrite, 0, os::kCreateNew, 0);
    if (file == os::kInvalidHandle && os::get_last_error() != os::kErrorFileExists &&
        os::get_last_error() != os::kErrorAlreadyExists)
      return false;
  }
  if (file == os::kInvalidHandle) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < length;) {
    uint32_t written = 0;
    uint32_t chunk = length - done > 0x10000 ? 0x10000 : static_cast<uint32_t>(length - done);
    ok = os::write_file(file, data + done, chunk, &written) && written == chunk;
    done += written;
  }
  ok = ok && os::flush_file_buffers(file);
  ok = os::close_handle(file) && ok;
  ok = ok && os::move_file_ex(aside, name, os::kMoveReplaceExisting);
  if (!ok) os::delete_file(aside);
  return ok;
}

void console_read_saved_path(char* path_in_out) {
  if (!script_settings.save_path) return;
  char file[kMaxName];
  if (!saved_paths_file(file)) return;
  char* text = read_small_file(file);
  if (!text) return;
  char name[kMaxName], folder[kMaxName];
  saved_path_value_name(path_in_out, name);
  if (saved_paths_find(text, name, folder, sizeof folder)) {
    to_engine_form(folder);
    copy_text_truncated(path_in_out, folder, kMaxName);
  }
  mem_free(text);
}

void console_write_saved_path(const char* destination) {
  // A TempMode folder is new on every run: there is nothing to propose next time.
  if (!script_settings.save_path || script_settings.script_path[0] == 0 || script_settings.temp_mode) return;
  char file[kMaxName];
  if (!saved_paths_file(file)) return;
  create_path(file, nullptr, true);
  // The destination is the current folder by now: its full path, whatever the folder
  // was called in the question, so that the next run, started from anywhere, proposes it.
  char folder[kMaxName], name[kMaxName];
  uint32_t length = os::get_current_directory(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return;
  to_native_form(folder);
  saved_path_value_name(script_settings.script_path, name);
  char* old_text = read_small_file(file);
  char* text = saved_paths_replace(old_text, name, folder);
  replace_file(file, text, text_length(text));
  mem_free(text);
  mem_free(old_text);
}
