// What the script passes leave for the terminal installer to show or use: the terminal has
// no dialog whose title or destination field a command could change, so the script's
// requests are kept here and the installer reads them after each pass.
#pragma once

#include "platform/types.h"
#include "ui/script_reader.h"

constexpr int kMaxDestinationChoices = 4;

struct ConsoleScriptView {
  char title[kScriptLineSize];   // the last title a pass set (Title, or License's title)
  bool title_set;                // a pass set a title since the installer last cleared it
  char destination[kMaxName];    // the destination a Path or TempMode command proposed
  bool destination_set;
  bool dialog_ended;             // a declined TempMode question ended the run
  // The destinations offered besides the one set (the script's Path and the folder last
  // installed to), each once, in the order they were added.
  char choices[kMaxDestinationChoices][kMaxName];
  int choice_count;
};
extern ConsoleScriptView console_script;

// One more offered destination; one already offered, or one too many, is left out.
void console_script_add_choice(const char* folder);

// Tests: back to the state at load.
void reset_console_script_for_tests();
