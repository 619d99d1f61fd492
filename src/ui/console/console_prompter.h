// The questions of the terminal front end: password, next volume, replace, rename and the
// retry of a failed write, asked on one stream and answered on another, one line each.
//
// The meaning of the answers (password cache, "to all" answers, what Cancel does) is in
// ui/prompts.h; this is only the asking. End of input (or a read interrupted by Ctrl-C)
// answers Cancel everywhere.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "platform/os/os.h"
#include "ui/console/terminal_text.h"

// Process-wide state is plain data, zero at load; init() sets it up.
struct ConsolePrompter {
  FILE* in;           // answers: the terminal, or standard input for scripts
  FILE* out;          // questions
  bool in_terminal;   // `in` is a terminal: passwords are read without echo
  bool out_terminal;  // `out` is a terminal: texts are converted to its code page

  void init(FILE* answers, FILE* questions, bool answers_from_terminal, bool questions_to_terminal);

  // The questions, in the shape that resolve_password and resolve_replace expect.
  bool ask_password(const char* name, char* typed, size_t size);
  int choose_replace(const char* name, uint64_t new_size, uint32_t new_time);
  bool ask_rename(char* name, size_t size);
  // 1: try again with `name` (kept, or replaced by the typed one); 0: Cancel.
  int ask_next_volume(char* name);
  bool ask_retry_write(const char* text, const char* caption);
  // A yes/no question under a title line (none when empty); true for yes. End of input
  // answers no.
  bool ask_yes_no(const char* question, const char* title);

  // One answer line without its line end, cut to size - 1 (the rest of a long line is
  // read and dropped). False at end of input. `hide`: no echo on a terminal.
  bool read_line(char* buffer, size_t size, bool hide);
  // Text in its harmless form (ui/console/terminal_text.h), converted to the terminal's
  // code page when `out` is a terminal, whatever its length.
  void write(const char* text, TerminalTextForm form = terminal_block);
  // A name or path of the engine, with the system's separators, on one line.
  void write_name(const char* name);
  // The same into `out`, for a translated text that holds it (up to four bytes of `out`
  // for each byte of the name).
  void shown_name(const char* name, char* out, size_t size);
};

// Answer parsing: letters as the dialog's access keys, or the words of its buttons; case
// and surrounding blanks do not matter.
// A ReplaceChoice, or 0 when the answer means none: Y/yes, A/yes to all, N/no,
// L/no to all, R/rename, C/cancel.
int parse_replace_choice(const char* answer);
// 1 for R/retry, 0 for C/cancel, -1 otherwise.
int parse_retry_answer(const char* answer);
// 1 for Y/yes, 0 for N/no, -1 otherwise.
int parse_yes_no_answer(const char* answer);

// Sizes in decimal with "," between groups of three digits: 5,000,000,000.
void format_size(uint64_t value, char* out, size_t size);
// "modified on 2024-01-31 12:34", from a broken-down time.
void format_time(const os::SystemTime& time, char* out, size_t size);
// The same from an MS-DOS date and time (date in the high 16 bits).
void format_dos_time(uint32_t dos_time, char* out, size_t size);
