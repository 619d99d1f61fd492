// The Win32 front end of the installer: the start dialog with its message log and progress
// bar, the licence dialog, the prompts, and the program's own module and pictures. All of
// it runs on the one GUI thread; long work stays responsive only through the one-message
// pump (pump_one_message), so dialog procedures are re-entered while the extraction runs.
#pragma once

#include "ui/win32/windows_api.h"
#include <objbase.h>

#include <stdint.h>

#include "ui/after_actions.h"
#include "ui/temp_folder.h"
#include "ui/win32/html_view.h"

// The program's module and its pictures (icon 100, bitmap 101), loaded at start; either
// picture may be missing.
extern HINSTANCE instance;
extern HICON app_icon;
extern HBITMAP app_bitmap;

// Resource ids of the pictures and the dialogs' control ids.
constexpr int kIconApp = 100;
constexpr int kBitmapSide = 101;

struct FrontEndState {
  HWND main_window;          // the start dialog while it exists; owner of every prompt
  bool log_started;          // the text area switched from the installation text to the log
  bool extracting;           // the extraction run is in progress
  bool finished;             // the Install button has become "Close"
  bool close_when_done;      // set by the fatal stop: the next Close ends the run
  HtmlView* start_viewer;    // the viewers of the two dialogs' text areas (on the stack of
  HtmlView* license_viewer;  // program_start while the start dialog runs)
  HMODULE rich_edit_1;       // "riched32.dll" and "riched20.dll", either may be missing
  HMODULE rich_edit_2;
  IMalloc* shell_malloc;     // the shell's allocator, held for the run
  char* comment_text;        // the archive comment (the installation script), heap
  int32_t comment_length;
};
extern FrontEndState front_end;

// --- Loading system libraries --------------------------------------------------------------

// Loads a system DLL from the system folder only, never from the program's folder or the
// current folder (an installer usually runs from a downloads folder that may hold planted
// DLLs). A module that is already loaded is taken as it is.
HMODULE load_system_library(const char* name);
// The first thing the program does: every later load of a DLL by name, also by the
// system's own components (the folder picker, the file dialog, OLE, theming), searches the
// system folder only, and the current folder never. Systems without the search flags keep
// their standard search; the program's own loads go through load_system_library.
void restrict_dll_search();

// --- User-interface libraries, folder picker, autocomplete ------------------------------------

void load_ui_modules();
void free_ui_modules();
// The system's folder picker; `path_out` (kMaxName) receives the chosen folder.
bool browse_for_folder(HWND owner, const char* title, char* path_out);
// Folder-name completion in an edit control, or in the edit inside a combo box.
void enable_autocomplete(HWND window);

// --- Dialogs -------------------------------------------------------------------------------

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Every dialog procedure hands each message, with its template name, to this hook first:
// the translated texts and the right-to-left layout come in through it.
void dialog_hook(HWND window, UINT message, const char* template_name);
// The message-box flags of the layout: right-to-left reading, right-aligned, when the
// dialogs are mirrored; else none.
UINT message_box_layout();

// --- After-extraction actions ----------------------------------------------------------------

// run_program, make_shortcut, read_saved_path and write_saved_path (ui/after_actions.h)
// and remove_temp_folder (ui/temp_folder.h) are carried out with these:

// A shell link (.lnk) at `link_file` that starts `target` in the target's folder, with a
// description, arguments and an icon file (index 0) where given (null: none). True when
// the link was saved.
bool create_shell_link(const char* target, const char* link_file, const char* description, const char* arguments,
                       const char* icon);
// The file-system path of one of the shell's special folders (kFolderPrograms ...) into
// `out` (kMaxName); empty when the shell has none.
void special_folder_path(int folder_id, char* out);

// --- Prompt helpers ----------------------------------------------------------------------------

// The open-file dialog behind Browse in the next-volume prompt: `name_in_out` (kMaxName)
// holds the expected name and receives the chosen one; `pattern` is the filter offered
// besides "All files" (null for none).
bool open_volume_file(HWND owner, const char* title, char* name_in_out, const char* pattern);
// A size with the user locale's thousands separator and no decimals ("5,000,000,000").
void format_size(uint64_t value, char* out, int out_size);
// "modified on" followed by the date (short format) and the time (without seconds).
void format_time(const SYSTEMTIME* time, char* out, int out_size);
