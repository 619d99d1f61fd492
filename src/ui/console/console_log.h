// The terminal's message log: plain and error lines and the one-line progress bar, all on
// one stream (standard error).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "ui/console/terminal_text.h"

// Process-wide state is plain data, zero at load; init() sets it up.
struct ConsoleLog {
  FILE* stream;     // where lines and the bar go
  bool terminal;    // the stream is a terminal: the bar is drawn, texts converted
  bool colors;      // error lines are shown in red
  bool bar_shown;   // the bar is on the current line (a line must clear it first)
  int bar_percent;  // the percentage the bar shows
  bool testing;     // the run only tests: file lines say "Testing %s"

  void init(FILE* stream, bool terminal, bool colors);
  // One line; an error line is marked "error: " (and red with colors).
  void line(const char* text, bool error);
  // The "Extracting %s" or "Skipping %s" line of a file the extraction reaches.
  void file_line(const char* name, bool skipped);
  // Draws the bar for `done` of `total` bytes; only on a terminal, and only when the
  // percentage differs from the one shown, so that a call is cheap.
  void progress(uint64_t total, uint64_t done);
  // Removes the bar from the current line, so that a line or a question can be written.
  void clear_bar();
  // Writes text in its harmless form (ui/console/terminal_text.h), converted to the
  // terminal's code page on a terminal, whatever its length.
  void write(const char* text, TerminalTextForm form = terminal_block);
  // Writes the program's own control sequences (colours, the bar's carriage returns).
  void write_raw(const char* sequence);
};

// Writes text in its harmless form to a stream, converted to the terminal's code page when
// the stream is a terminal.
void write_terminal_stream(FILE* stream, bool terminal, const char* text, TerminalTextForm form);
// A name of the engine (backslashes between its parts) with the separators of the system.
void to_native_separators(char* name);

// Width of the bar between its brackets.
constexpr int kProgressBarWidth = 40;
