// The entry points of the front-end seam for the terminal: each one forwards to the
// process-wide console front end. Kept apart from the logic so that the unit tests can
// link the logic beside the scripted front end.
#include "app/run_state.h"
#include "ui/after_actions.h"
#include "ui/console/console_actions.h"
#include "ui/console/console_frontend.h"
#include "ui/console/console_script.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/script_host.h"
#include "ui/script_settings.h"
#include "ui/temp_folder.h"

void log_line(const char* text) { console_front_end().log.line(text, false); }

void log_error_line(const char* text) { console_front_end().log.line(text, true); }

bool report_file(const char* name, bool skipped) {
  console_front_end().log.file_line(name, skipped);
  pump_one_message();
  return run_state == state_running;
}

void report_progress(uint64_t total, uint64_t done, uint64_t, uint64_t) {
  console_front_end().log.progress(total, done);
  pump_one_message();
}

// No window messages on a terminal: Ctrl-C arrives through console_break.
void pump_one_message() {}

bool ask_retry_write(const char* text, const char* caption) {
  ConsoleFrontEnd& fe = console_front_end();
  fe.log.clear_bar();
  return fe.prompter.ask_retry_write(text, caption);
}

bool ask_password(int kind, const char* name, char* out) {
  ConsoleFrontEnd& fe = console_front_end();
  fe.log.clear_bar();
  return resolve_password(fe.prompter, name, out);
}

int ask_next_volume(char* name) {
  ConsoleFrontEnd& fe = console_front_end();
  fe.log.clear_bar();
  return fe.prompter.ask_next_volume(name);
}

void ask_replace(char* answer, char* name, uint64_t new_size, uint32_t new_time) {
  ConsoleFrontEnd& fe = console_front_end();
  fe.log.clear_bar();
  *answer = resolve_replace(fe.prompter, name, new_size, new_time);
}

// Nothing to wait for on a terminal: the bar is removed, a TempMode folder too, and the
// fatal exit goes on.
void EndOfRun() {
  console_front_end_finish();
  if (script_settings.temp_mode) remove_temp_folder();
}

// --- The script's requests ------------------------------------------------------------------

void script_set_window_title(void* window, const char* title) {
  copy_text_truncated(console_script.title, title, sizeof console_script.title);
  console_script.title_set = true;
}

void script_set_destination(void* window, const char* folder) {
  copy_text_truncated(console_script.destination, folder, sizeof console_script.destination);
  console_script.destination_set = true;
}

// The installer lists these beside its question for the destination.
void script_add_destination_choice(void* window, const char* folder) { console_script_add_choice(folder); }

// No registry here: a Path without a folder of its own stays relative to the current folder.
bool script_program_files_folder(char* out, uint32_t size) { return false; }

bool script_ask_yes_no(void* window, const char* question, const char* title) {
  ConsoleFrontEnd& fe = console_front_end();
  fe.log.clear_bar();
  return fe.prompter.ask_yes_no(question, title);
}

void script_end_dialog(void* window, int result) { console_script.dialog_ended = true; }

// --- The actions around the extraction (console_actions.cpp) --------------------------------

void run_program(char* command, bool presetup) {
  console_front_end().log.clear_bar();
  console_run_program(command, presetup);
}
void make_shortcut(char (*fields)[kScriptLineSize]) { console_make_shortcut(fields); }
void read_saved_path(char* path_in_out) { console_read_saved_path(path_in_out); }
void write_saved_path(const char* destination) { console_write_saved_path(destination); }
