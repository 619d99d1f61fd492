/*
 * Runs one script pass over the archive comment. Each call reads the comment from its start with
 * read_script_line, splits each value into six comma fields, and looks up the keyword ignoring
 * case. A command runs only when its entry in kCommandPasses has the bit of the current pass.
 * Commands either change script_settings, which carries state such as the silent mode, overwrite
 * answers, texts and paths from pass to pass, or act through the script host on `window`. Block
 * commands (Text without "=", License) read their block starting at line.next, but the scan itself
 * goes on from the command line.
 */
#include "ui/script_passes.h"

#include "app/errors.h"
#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "ui/after_actions.h"
#include "ui/script_delete.h"
#include "ui/script_host.h"
#include "ui/script_reader.h"
#include "ui/script_settings.h"
#include "ui/temp_folder.h"

namespace {

// The commands in their fixed order; their numbers index kCommandNames and kCommandPasses.
enum ScriptCommand {
  command_delete,
  command_text,
  command_title,
  command_path,
  command_silent,
  command_overwrite,
  command_setup,
  command_temp_mode,
  command_license,
  command_presetup,
  command_ext_sign,
  command_shortcut,
  command_save_path,
  command_count
};

// Indexed by ScriptCommand, so names must stay in the enum's order; find_command returns these
// indexes.
const char* const kCommandNames[command_count] = {
    "Delete", "Text", "Title", "Path", "Silent", "Overwrite", "Setup",
    "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath",
};

static_assert(command_count == kScriptCommandCount, "the count in the header matches the table");

constexpr unsigned bit(ScriptPass pass) { return 1u << pass; }
// Bits 0 to 7, one for each ScriptPass, so a command marked with this acts in all eight passes.
constexpr unsigned kEveryPass = 0xFFu;
static_assert(pass_first == 7, "eight passes fit the mask");

// The passes each command acts in.
const unsigned kCommandPasses[command_count] = {
    bit(pass_clean_up),                    // Delete
    bit(pass_dialog_texts),                // Text
    bit(pass_dialog_texts),                // Title
    bit(pass_dialog_texts),                // Path
    kEveryPass,                            // Silent
    kEveryPass,                            // Overwrite
    bit(pass_after_dialog),                // Setup
    bit(pass_first) | bit(pass_temp_folder),  // TempMode
    bit(pass_license_dialog),              // License
    bit(pass_pre_setup),                   // Presetup
    0,                                     // ExtSign: recognised, never applied
    bit(pass_after_extraction),            // Shortcut
    bit(pass_first),                       // SavePath
};

// The value is split into this many comma fields; apply_temp_mode reads fields 0 and 1, and
// make_shortcut gets all six.
constexpr int kFieldCount = 6;

// The working buffers of one pass, on the heap rather than the stack (about 33 KiB).
struct ScriptLine {
  char keyword[kScriptLineSize];
  char value[kScriptLineSize];
  char fields[kFieldCount][kScriptLineSize];
  bool has_equals;
  const char* next;  // the line after the command line: where a block starts
};

// Linear search, ignoring case: the first name that matches wins, and -1 means the line is not a
// command and is skipped.
int find_command(const char* keyword) {
  for (int i = 0; i < command_count; i++)
    if (compare_nocase(keyword, kCommandNames[i]) == 0) return i;
  return -1;
}

// Appends `add` to the heap text in *text (creating it when null).
void append_heap_text(char** text, const char* add) {
  // A null text counts as length 0, so the first call allocates the text: for example, adding
  // "<br>" to "a" grows the buffer to 1 + 4 + 1 = 6 bytes.
  size_t old_length = *text ? text_length(*text) : 0;
  size_t add_length = text_length(add);
  char* grown = static_cast<char*>(mem_realloc(*text, old_length + add_length + 1));
  if (!grown) MemoryError();
  if (!*text) grown[0] = 0;
  copy_bytes(grown + old_length, add, add_length + 1);
  *text = grown;
}

// With "=", the line's value is the text; without it, the block that follows the line is. Two
// commands, Text=a and Text=b, build "a<br>b".
void apply_text(const ScriptLine& line) {
  char* block = line.has_equals ? nullptr : read_script_block(line.next);
  // An earlier Text command, even one with an empty text, is followed by a line break.
  if (script_settings.text_html) append_heap_text(&script_settings.text_html, "<br>");
  append_heap_text(&script_settings.text_html, block ? block : line.value);
  mem_free(block);
}

// Forms of the value, after an opening quote is dropped: ".\x" becomes "x", relative to the
// current folder; "\..." or "C:..." is kept as is; any other value goes under the Program Files
// folder, so "App" becomes "C:\Program Files\App" when that folder is "C:\Program Files". Without
// that folder, the value is used as is.
void apply_path(void* window, const char* value) {
  if (value[0] == '"') value++;
  char destination[kMaxName];
  if (value[0] == '.' && value[1] == '\\') {
    copy_text_truncated(destination, value + 2, sizeof destination);  // relative to the current folder
  } else if (value[0] == '\\' || (value[0] != 0 && value[1] == ':')) {
    copy_text_truncated(destination, value, sizeof destination);
  } else {
    char program_files[kMaxName];
    if (script_program_files_folder(program_files, sizeof program_files) && program_files[0] != 0) {
      copy_text_truncated(destination, program_files, sizeof destination);
      if (*last_char(destination) != '\\' && text_length(destination) + 1 < sizeof destination)
        text_append(destination, "\\");
      size_t used = text_length(destination);
      copy_text_truncated(destination + used, value, sizeof destination - used);
    } else {
      copy_text_truncated(destination, value, sizeof destination);
    }
  }
  // A closing quote of a quoted folder name.
  char* last_quote = find_last_char(destination, '"');
  // Only a quote that is the very last character is removed; a quote inside the name stays.
  if (last_quote && last_quote[1] == 0) *last_quote = 0;

  // script_path keeps the folder that the script named, before read_saved_path is given the
  // destination buffer.
  copy_text_truncated(script_settings.script_path, destination, sizeof script_settings.script_path);
  read_saved_path(destination);
  script_set_destination(window, destination);
  script_add_destination_choice(window, script_settings.script_path);
  if (text_equal(destination, script_settings.script_path) != 0) script_add_destination_choice(window, destination);
}

void apply_silent(const char* value) {
  // Once the mode is 1, no later Silent command changes it.
  if (script_settings.silent_mode == 1) return;  // hidden runs stay hidden
  // A leading digit gives its own value ("Silent=1" gives 1); an empty or non-digit value gives 2.
  script_settings.silent_mode = (value[0] >= '0' && value[0] <= '9') ? value[0] - '0' : 2;
}

void apply_overwrite(const char* value) {
  // An empty value or "1" means overwrite all, "0" means ask each time, and "2" means skip all.
  // Any other first character leaves both settings unchanged.
  switch (value[0]) {
    case 0:
    case '1':
      script_settings.overwrite_all = true;
      script_settings.skip_all = false;
      break;
    case '0':
      script_settings.overwrite_all = false;
      script_settings.skip_all = false;
      break;
    case '2':
      script_settings.skip_all = true;
      script_settings.overwrite_all = false;
      break;
  }
}

void apply_temp_mode(void* window, ScriptPass pass, ScriptLine& line) {
  // In pass_first, this only marks temp mode and turns a silent mode of 0 into 2. The later
  // pass_temp_folder call shows the folder and asks the question.
  if (pass == pass_first) {
    if (script_settings.silent_mode == 0) script_settings.silent_mode = 2;
    script_settings.temp_mode = true;
    return;
  }
  // Only a proposal: the folder itself is created, under the first free name, at Install.
  char folder[kMaxName];
  propose_temp_folder(folder);
  script_set_destination(window, folder);
  // The question is asked only when there is a value and the command line did not ask for a silent
  // run.
  if (line.value[0] == 0 || script_settings.cmdline_silent) return;

  // "Question@Title" when the value holds no comma; otherwise fields 1 and 2.
  char* question = line.fields[0];
  const char* title = line.fields[1];
  char* at = find_char(line.value, '@');
  // For example, "Extract?@Setup" gives the question "Extract?" and the title "Setup".
  // "Extract?,Setup" has a comma, so fields 0 and 1 are used instead, as they are when the "@" is
  // the value's last character.
  if (!find_char(line.value, ',') && at && at[1] != 0) {
    *at = 0;
    question = line.value;
    title = at + 1;
  }
  unescape_question(question);
  // No ends the run: the decline is recorded, the run is cancelled, and the start dialog ends with
  // 1.
  if (!script_ask_yes_no(window, question, title)) {
    script_settings.temp_declined = true;
    request_cancel();
    script_end_dialog(window, 1);
  }
}

void apply_license(void* window, const ScriptLine& line) {
  if (line.value[0] != 0) script_set_window_title(window, line.value);
  // The block is always read and replaces any earlier licence text, so the last License command in
  // the comment wins.
  mem_free(script_settings.license_text);
  script_settings.license_text = read_script_block(line.next);
}

void run_command(void* window, ScriptPass pass, int command, ScriptLine& line) {
  switch (command) {
    case command_delete:
      delete_script_entries(line.value);
      break;
    case command_text:
      apply_text(line);
      break;
    case command_title:
      script_set_window_title(window, line.value);
      break;
    case command_path:
      apply_path(window, line.value);
      break;
    case command_silent:
      apply_silent(line.value);
      break;
    case command_overwrite:
      apply_overwrite(line.value);
      break;
    case command_setup:
    case command_presetup: {
      // The command is cut to kProgramCommandSize bytes; the second argument of run_program is
      // true only for Presetup.
      char command_text_buffer[kProgramCommandSize];
      copy_text_truncated(command_text_buffer, line.value, sizeof command_text_buffer);
      run_program(command_text_buffer, command == command_presetup);
      break;
    }
    case command_temp_mode:
      apply_temp_mode(window, pass, line);
      break;
    case command_license:
      apply_license(window, line);
      break;
    case command_shortcut:
      make_shortcut(line.fields);
      break;
    case command_save_path:
      script_settings.save_path = true;
      break;
  }
}

}  // namespace

void run_script_pass(void* window, const char* comment, ScriptPass pass) {
  if (!comment) return;
  // One heap ScriptLine is used for every line of the pass and freed when read_script_line returns
  // null at the end of the comment.
  ScriptLine* line = static_cast<ScriptLine*>(mem_alloc(sizeof(ScriptLine)));
  if (!line) MemoryError();
  const char* cursor = comment;
  while ((cursor = read_script_line(cursor, line->keyword, line->value, &line->has_equals)) != nullptr) {
    line->next = cursor;
    const char* field_cursor = line->value;
    // Each split starts where the one before it stopped, so fields[0] through fields[5] hold the
    // value's comma-separated parts in order.
    for (int i = 0; i < kFieldCount; i++) field_cursor = split_script_fields(field_cursor, line->fields[i]);
    int command = find_command(line->keyword);
    // Block lines are read again as ordinary lines: the loop goes on after the command line.
    if (command >= 0 && (kCommandPasses[command] & bit(pass)) != 0) run_command(window, pass, command, *line);
  }
  mem_free(line);
}

const char* script_command_name(int index) {
  // Any index outside 0 to 12 gives null.
  return index >= 0 && index < command_count ? kCommandNames[index] : nullptr;
}

int find_script_command(const char* keyword) { return find_command(keyword); }
