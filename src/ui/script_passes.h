// The installation script: the archive comment, read again from its start in each of the
// script passes, each bound to one moment of the installation. A command acts only in the
// passes it belongs to.
#pragma once

// The passes, with the codes the program uses for them, in the order they occur in a run.
enum ScriptPass {
  pass_dialog_texts = 0,     // start dialog initialisation, after the default help text
  pass_temp_folder = 1,      // start dialog initialisation, after the licence dialog
  pass_clean_up = 2,         // Install, right after pass_pre_setup
  pass_license_dialog = 3,   // licence dialog initialisation
  pass_after_dialog = 4,     // after the start dialog has closed; no window
  pass_pre_setup = 5,        // Install, after the destination became the current folder
  pass_after_extraction = 6, // Install, right after the extraction run
  pass_first = 7,            // start dialog initialisation, right after the comment was read
};

// Applies every command line of `comment` that belongs to `pass`. `window` is the owner of
// the pass (the start dialog, the licence dialog, or null). A null comment does nothing.
void run_script_pass(void* window, const char* comment, ScriptPass pass);

// The command names, for tools that check scripts before they are shipped: how many there
// are, the name of each (in the table's fixed order), and which one a keyword is read as
// (ignoring case, nothing trimmed, exactly as the passes compare it), -1 for none.
constexpr int kScriptCommandCount = 13;
const char* script_command_name(int index);
int find_script_command(const char* keyword);
