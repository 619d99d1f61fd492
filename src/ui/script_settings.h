// The settings that the installation script (the archive comment) controls, one
// process-wide record that lives for the whole run. Every field starts zero/empty/false.
#pragma once

#include "platform/types.h"

struct ScriptSettings {
  int silent_mode;              // 0 interactive; 1 hidden; 2..9 extraction starts by itself
  bool cmdline_silent;          // the command-line silent switch was given
  bool temp_mode;               // a TempMode command exists
  bool temp_declined;           // the TempMode question was answered No
  bool save_path;               // a SavePath command exists
  char script_path[kMaxName];   // destination from the Path command; empty without one
  bool overwrite_all;           // existing files are replaced without asking
  bool skip_all;                // existing files are skipped without asking
  char* text_html;              // text of the Text commands (heap), until the start dialog shows it
  char* license_text;           // block of the License command (heap), until the licence dialog shows it
};

extern ScriptSettings script_settings;

// Tests: back to the state at load.
void reset_script_settings_for_tests();
