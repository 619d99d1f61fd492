// The actions the script asks for around the extraction, as the script passes and the
// front ends call them: programs to run, shortcuts to create, the remembered destination
// to read and to write. Each front end supplies them: the Win32 front end with the shell,
// the process and the registry; the terminal front end of the Linux installer with
// programs started directly, desktop entries and a small file under the user's
// configuration folder. The rules they share are in ui/action_rules.h.
#pragma once

#include <stddef.h>

#include "ui/script_reader.h"

// A command handed to run_program has room for this many bytes: the longest value and the
// command-line tail that run_program appends to it (a space, at most 1,023 characters).
constexpr size_t kProgramCommandSize = kScriptLineSize + 1024 + 1;

// Runs `command` (modifiable, kProgramCommandSize bytes): a pre-setup program before the
// extraction (`presetup` true) or the setup program after the dialog has closed.
void run_program(char* command, bool presetup);
// A shortcut from the six fields of a Shortcut command (each kScriptLineSize bytes):
// location, source with arguments, subfolder, description, name, icon file.
void make_shortcut(char (*fields)[kScriptLineSize]);
// When the script asked for it (SavePath): `path_in_out` (1,024 bytes) is replaced by the
// folder the user last installed to under that proposed path, if there is one.
void read_saved_path(char* path_in_out);
// When the script asked for it (SavePath with a Path): remembers the folder the
// installation goes into, `destination`, under the proposed path, for the next
// installation. Called once the destination has become the current folder, whose full
// path is what is remembered.
void write_saved_path(const char* destination);
