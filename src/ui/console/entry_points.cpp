// The entry points of the front-end seam for the terminal: each one forwards to the
// process-wide console front end. Kept apart from the logic so that the unit tests can
// link the logic beside the scripted front end.
#include "app/run_state.h"
#include "ui/console/console_frontend.h"
#include "ui/frontend.h"
#include "ui/prompts.h"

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

// Nothing to wait for on a terminal: the bar is removed and the fatal exit goes on.
void EndOfRun() { console_front_end_finish(); }
