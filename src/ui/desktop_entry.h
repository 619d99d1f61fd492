// Shortcuts for Linux desktops: the text of a freedesktop desktop entry (a .desktop file
// of type Application) and the user's desktop folder named in the user-dirs file. The
// Linux installer writes these for the script's Shortcut commands.
#pragma once

#include <stddef.h>

struct DesktopEntry {
  const char* name;                // shown in menus and on the desktop
  const char* comment;             // tooltip; may be empty
  const char* const* command;      // the program and its arguments, a list ending with null
  const char* working_folder;      // Path=; may be empty
  const char* icon;                // an icon file (full path); may be empty
};

// The entry's text into `out` (of `size` bytes). Values are written with the escapes of
// the format (backslash, line breaks, tabs, a leading space), so a name or a folder can
// never add a line of its own. Each part of the command is quoted when it holds a
// character that the format reserves (blanks, quotes, backslashes, shell characters), with
// the quoted form's own escapes, and every "%" is doubled, so that no part is read as a
// field code. Returns the length, or 0 when the text does not fit.
size_t build_desktop_entry(const DesktopEntry& entry, char* out, size_t size);

// The desktop folder from the text of a user-dirs file: the line XDG_DESKTOP_DIR="..."
// whose value is an absolute path or starts with $HOME/ (replaced by `home`). False when
// there is no such line, or it names the home folder itself (no desktop of its own).
// `out` (of `size` bytes) receives the folder.
bool desktop_folder_from_user_dirs(const char* text, const char* home, char* out, size_t size);
