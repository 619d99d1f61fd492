// What the script passes need from the front end that runs them: the dialog whose title,
// destination field and question a command changes, and the one registry value a Path
// command reads. Each executable links one implementation (the Win32 dialogs, the
// terminal, the scripted front end of the tests); `window` is the owner window the pass
// was given (the start dialog, the licence dialog, or null), opaque to the script.
#pragma once

#include <stdint.h>

// The window's title: the start dialog's for Title, the licence dialog's for License.
void script_set_window_title(void* window, const char* title);
// The text of the start dialog's destination field.
void script_set_destination(void* window, const char* folder);
// One more entry in the destination field's drop-down list.
void script_add_destination_choice(void* window, const char* folder);
// The system's Program Files folder (the "ProgramFilesDir" value of the current Windows
// version's key, read-only access, at most 1,024 bytes) into `out` of `size` bytes; false
// when it is missing.
bool script_program_files_folder(char* out, uint32_t size);
// A Yes/No question with the question icon, owned by `window`; true for Yes.
bool script_ask_yes_no(void* window, const char* question, const char* title);
// Ends the dialog `window` with `result` (the start dialog, after a declined question).
void script_end_dialog(void* window, int result);
