// The rules of the after-extraction actions that are the same on every system: how a
// Setup or Presetup command becomes a file and its parameters, how the parameters split
// into the arguments of a program started without a shell, the pauses after a program,
// how a Shortcut command's source splits into a target and its arguments and what the
// shortcut is called, and the name under which a proposed destination is remembered.
// The front ends (ui/win32/after_actions.cpp, ui/console/console_actions.cpp) carry the
// results out with the system's own means.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"
#include "ui/script_reader.h"

// --- Setup and Presetup ------------------------------------------------------------------------

// Appends the installer's own command-line tail to `command` (of `size` bytes): nothing
// for an empty tail, else one space (unless the tail starts with one) and the tail. What
// does not fit is cut.
void append_command_tail(char* command, size_t size, const char* tail);

// A Setup or Presetup command split into its file and parameters, in place.
struct ProgramCommand {
  char* file;              // the file name, inside the command (an opening quote skipped)
  const char* parameters;  // the text after the file name; "" when there is none
  bool install_verb;       // the file is an ".inf": it is started with the verb "Install"
};
// The file name starts after an opening quote and ends at the first blank outside
// quotes: a quoted part runs to its closing quote (an unclosed one to the end), and that
// quote becomes a space, so `"my setup.exe" /s` names `my setup.exe`. The parameters
// begin after the blank that ends the name, which becomes the name's terminator.
void split_program_command(char* command, ProgramCommand* out);

// A Presetup program is skipped when neither its file nor that name followed by ".exe"
// exists (relative names from the current folder).
bool presetup_missing(const char* file);

// The pause after a program was started, in milliseconds: none after a program file (an
// ".exe" on Windows, an executable on Linux), which the system has started or failed to;
// after a document, time for the program that opens it to read it: 7,000 ms in a
// TempMode run, whose folder is removed right after Setup, 200 ms for a Presetup
// document and 1,000 ms otherwise.
uint32_t program_pause_ms(bool program_file, bool presetup, bool temp_mode);

// The next argument of a parameter text, for a program started without a shell: blanks
// (spaces and tabs) separate arguments, double quotes group text with blanks and are
// dropped ("" is an empty argument), a backslash before a double quote makes it a literal
// quote; any other character, backslashes included, stands for itself. `out` (of `size`
// bytes) receives the argument, cut to fit. Returns where the next argument is looked for,
// or null (with an empty `out`) when no argument is left.
const char* next_argument(const char* cursor, char* out, size_t size);

// --- Shortcuts -----------------------------------------------------------------------------------

// The system's special folders that a shortcut may be created in, by their shell ids.
constexpr int kFolderPrograms = 2;            // the Programs folder of the Start menu
constexpr int kFolderStartup = 7;             // the Startup folder
constexpr int kFolderStartMenu = 11;          // the Start menu
constexpr int kFolderDesktopDirectory = 16;   // the desktop folder

// A Shortcut command's six fields (location, source with arguments, subfolder,
// description, name, icon file) resolved against the current folder (the destination).
struct ShortcutRequest {
  int folder_id;                      // one of the kFolder ids, from field 1
  char target[kMaxName];              // the file the shortcut starts, as a full path
  char arguments[kScriptLineSize];    // the arguments after it; may be empty
  char name[kMaxName];                // the shortcut's name, without an extension added
  char icon[kMaxName];                // field 6 as a full path; empty when not given
};
// Field 1 by its first letter, ignoring case: P the Programs folder, S the Start menu,
// T the Startup folder, anything else the desktop folder. Field 2 is the target: a quoted
// name ends at its closing quote and the rest are the arguments; an unquoted one that
// names no existing file is cut at the last space or "/" before which an existing file
// is named (after a space the arguments follow without their leading spaces, a "/" begins
// them). The name is the name part of field 5, else of field 2 as written; a quoted field
// 2 gives the name of the target instead, without the quotes and the arguments. Target
// and icon file are taken relative to the current folder.
void resolve_shortcut(char (*fields)[kScriptLineSize], ShortcutRequest* out);

// --- The remembered destination ------------------------------------------------------------------

// The name under which the folder installed to is remembered for a proposed destination:
// the proposal with every colon, backslash and slash replaced by "%" (C:\Program Files\App
// gives C%%Program Files%App). Double-byte characters are stepped over whole. `out` holds
// kMaxName bytes.
void saved_path_value_name(const char* script_path, char* out);
