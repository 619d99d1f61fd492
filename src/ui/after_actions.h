// The actions the script asks for around the extraction, as the script passes call them:
// programs to run, shortcuts to create, the remembered destination to read. Each front end
// supplies them (the Win32 front end with the shell, the process and the registry).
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
