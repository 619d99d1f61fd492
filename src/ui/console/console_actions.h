// The after-extraction actions of the Linux installer, as a Linux user expects them in
// place of the Windows ones:
//   - Setup and Presetup: the program is started directly (no shell reads the command),
//     in the destination, with "sfxname" in its environment; a document is opened with
//     xdg-open. The command rules are those of ui/action_rules.h.
//   - Shortcut: a desktop entry (.desktop): the applications menu for "P" and "S", the
//     autostart folder for "T", the desktop folder otherwise.
//   - SavePath: the folders installed to, per proposed destination, in a small text file
//     under the user's configuration folder, replaced as a whole so that an interrupted
//     run never leaves it damaged.
// The entry points of ui/after_actions.h (entry_points.cpp) forward to these.
#pragma once

#include <stddef.h>

#include "ui/script_reader.h"

void console_run_program(char* command, bool presetup);
void console_make_shortcut(char (*fields)[kScriptLineSize]);
void console_read_saved_path(char* path_in_out);
void console_write_saved_path(const char* destination);

// --- Parts, shared with the tests --------------------------------------------------------------

// The folder, with a trailing backslash, that receives the desktop entry of a shortcut
// for one of the kFolder ids of ui/action_rules.h, with `subfolder` (may be empty) below
// it, created when missing: $XDG_DATA_HOME/applications (default ~/.local/share) for the
// menus, $XDG_CONFIG_HOME/autostart (default ~/.config) for the Startup folder (which has
// no subfolders), the XDG desktop folder (default ~/Desktop) otherwise. False without a
// home folder.
bool shortcut_folder(int folder_id, const char* subfolder, char* out);

// The file of the remembered destinations: $XDG_CONFIG_HOME/qel/destinations. False
// without a home folder.
bool saved_paths_file(char* out);
// Its text: a line per proposed destination, the remembered name and the folder separated
// by a tab, both with the escapes \\, \t, \n and \r; lines starting with "#" are remarks.
// The folder remembered under `name` into `out` (of `size` bytes); false when none is.
bool saved_paths_find(const char* text, const char* name, char* out, size_t size);
// A new heap text (mem_free) with `folder` remembered under `name`: every other entry of
// `text` (which may be null) kept, an earlier entry of that name dropped.
char* saved_paths_replace(const char* text, const char* name, const char* folder);

// Writes `data` into a new file beside `name` and then renames it over `name`: a reader
// sees the old text or the new one, never a part, and a link at `name` is replaced, not
// followed.
bool replace_file(const char* name, const char* data, size_t length);
