// Paths and names: name part, folder part and extension; wildcards, drive letters and
// roots; turning a stored archive path into one that stays inside the destination; checking
// and repairing names; the volume number inside a volume name; version suffixes; absolute
// paths; creating folders.
//
// Names are NUL-terminated. Destination buffers hold kMaxName characters (ANSI) or units
// (UTF-16) unless a size is given. The operations marked "DBCS" step through ANSI names
// one character at a time in the sense of the ANSI code page, so that a trail byte equal
// to a separator or a dot is never taken for one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"

// Backslash and slash. Takes a char or a UTF-16 unit (a negative char converts to a large
// value and is no separator).
inline bool is_path_separator(uint32_t c) { return c == '\\' || c == '/'; }
inline bool is_drive_separator(uint32_t c) { return c == ':'; }

// DBCS. The character after the last separator; without one, path + 2 when the path starts
// with a single-byte character and a colon, else the path itself.
const char* name_part(const char* path);
inline char* name_part(char* path) { return const_cast<char*>(name_part(static_cast<const char*>(path))); }
const wchar16* name_part_w(const wchar16* path);
inline wchar16* name_part_w(wchar16* path) {
  return const_cast<wchar16*>(name_part_w(static_cast<const wchar16*>(path)));
}

// DBCS. The start of the last character (its lead byte); an empty text gives the text.
const char* last_char(const char* path);
inline char* last_char(char* path) { return const_cast<char*>(last_char(static_cast<const char*>(path))); }

// DBCS. The last dot of the name part (x.tar.gz gives .gz), or null.
const char* extension(const char* path);
inline char* extension(char* path) { return const_cast<char*>(extension(static_cast<const char*>(path))); }
// The text after the extension's dot equals `ext`, letter case ignored.
bool has_extension(const char* path, const char* ext);

// A non-empty wide name decides alone; otherwise the ANSI name (which may be null) does.
bool has_wildcards(const char* name, const wchar16* wide);

// Everything before the name part, separator included (dir\a.txt gives dir\, C:a gives C:).
// `dest` may be the path itself.
void path_part(const char* path, char* dest);

// Cuts the path where its name part begins, dropping the separator before it except at a
// root: C:\dir\a gives C:\dir, C:\a gives C:\, \a gives \, a gives an empty text.
void cut_name_part(char* path);

// Drops everything that could lead outside the folder the path is used in, or name that
// folder itself: anything up to and including the last element made only of dots and
// blanks ("..", ".", ".. ", ". .", the last element too: "x\.." becomes empty), drive
// letters, server and share names, and leading separators and dot runs. Returns where the
// safe tail begins in `path`; with a destination, the tail is also copied there (at most
// kMaxName - 1 characters plus the terminator). When the destination is the path itself,
// the tail has moved to its start: use the destination, not the returned pointer.
const char* safe_relative_path(const char* path, char* dest);
const wchar16* safe_relative_path_w(const wchar16* path, wchar16* dest);

// Elements that Windows reads as something other than a file or folder name, made plain
// names in place: a device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, also with the
// superscript digits 1-3, CONIN$ and CONOUT$; letter case ignored; with any extension and
// with blanks before it: "con.txt", "Aux .c") gets an underscore in front, since in any
// folder it would open the device; with `streams`, each colon (which would name a data
// stream of another file) becomes an underscore. `devices` and `streams` say which of the
// two the system reserves. The name keeps at most kMaxName - 1 characters (units); the
// ANSI form is DBCS.
void make_reserved_names_safe(char* name, bool devices, bool streams);
void make_reserved_names_safe_w(wchar16* name, bool devices, bool streams);
// What the system reserves (Windows: both; POSIX: neither, they are ordinary names there).
bool system_has_device_names();
bool system_has_named_streams();

// The last digit of the volume number in a volume name (backup.part01.exe: the final 1).
// An empty name gives the name itself.
const char* volume_number_end(const char* name);
inline char* volume_number_end(char* name) {
  return const_cast<char*>(volume_number_end(static_cast<const char*>(name)));
}

// DBCS. Not empty, no colon from the third byte on, no control characters, none of ?*<>|".
bool is_valid_name(const char* name);
// DBCS. In place: what is_valid_name rejects becomes an underscore (a drive colon stays).
void make_name_usable(char* name);

// DBCS. Slashes become backslashes, in `dest` (of `dest_size` bytes) when it is given and
// is not `source`, else in `source`. A source that does not fit leaves `dest` empty.
// Returns the text that was changed.
char* slashes_to_backslashes(char* source, char* dest, size_t dest_size);

// The first character, uppercased as an OEM character, is A-Z and the second is a colon.
bool is_drive_letter(const char* path);

// "d:\" for a drive path (the letter as written), \\server\share\ for a UNC path (the whole
// path without a backslash after the share), else an empty text.
void path_root(const char* path, char* dest);

// DBCS. The number after the last semicolon of the ANSI name, else of the wide name (which
// may be null); 0 when there is none. With `cut`, the semicolons become terminators.
uint32_t split_version_suffix(char* name, wchar16* wide, bool cut);

// The absolute form of `name` in `dest` (which may be `name`); the name unchanged when the
// system cannot make one that fits.
void full_path(const char* name, char* dest);

// Results of make_dir.
constexpr int kMakeDirOk = 0;
constexpr int kMakeDirFailed = 1;
constexpr int kMakeDirNoParent = 2;
// Creates one folder and gives it `attributes`. kMakeDirNoParent when a parent folder is
// missing, kMakeDirFailed for any other failure (an existing folder included).
int make_dir(const char* name, const wchar16* wide, uint32_t attributes);
// Creates every folder along the path (each prefix before a backslash), and the whole
// name too unless `skip_last` is set or it ends with a separator. Failures are ignored.
// Either name may be null or empty.
void create_path(const char* name, const wchar16* wide, bool skip_last);
