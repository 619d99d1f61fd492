// The terminal front end of the Linux stub and of the author tool's extraction: the
// process-wide log and prompter, where they read and write, and Ctrl-C as the Cancel
// button. The entry points of ui/frontend.h (entry_points.cpp) only forward to these.
#pragma once

#include <stdio.h>

#include "ui/console/console_log.h"
#include "ui/console/console_prompter.h"

struct ConsoleFrontEnd {
  bool started;
  ConsoleLog log;            // standard error
  ConsolePrompter prompter;  // the terminal, or standard input and standard error
  FILE* terminal_in;         // the terminal devices opened for the prompter, if any
  FILE* terminal_out;
};

// Sets up the streams and the Ctrl-C handler once; later calls do nothing. Programs call
// it at their start, so that Ctrl-C is the Cancel button from the beginning; every entry
// point calls it too.
void console_front_end_start();
// The started front end.
ConsoleFrontEnd& console_front_end();
// Removes a progress bar still shown, before the program ends.
void console_front_end_finish();

// The Ctrl-C handler: the run state moves from running to cancel requested, and the next
// wait step of the data path ends the run as a user break.
void console_break();

// Tests: back to the state at load (the handler stays as it is; devices are closed).
void reset_console_front_end_for_tests();
