// The front-end seam: the few entry points through which the engine reports and asks.
//
// Each executable links exactly one implementation: the Win32 dialogs (ui/win32), the
// terminal (ui/console), or the scripted front end of the unit tests (tests/support).
// Link-time selection keeps the engine free of virtual dispatch.
#pragma once

#include <stdint.h>

// Adds a plain line to the message log; the text is added literally.
void log_line(const char* text);
// Formats (at most 1023 characters) and adds a plain line. Portable, built on log_line.
void log_printf(const char* format, ...);
// Adds an error line (the first one switches the text area to the message log).
void log_error_line(const char* text);

// Called for every file the extraction reaches; false asks the run to stop.
bool report_file(const char* name, bool skipped);
// Progress of the current volume file: `done` of `total` bytes. Dispatches at most one
// pending window message.
void report_progress(uint64_t total, uint64_t done, uint64_t unused1, uint64_t unused2);

// If a window message is pending, dispatch exactly one; otherwise return at once.
void pump_one_message();

// The Retry/Cancel message box of a failed write, owned by `prompt_parent`, with a warning
// icon. True for Retry.
bool ask_retry_write(const char* text, const char* caption);

// --- Questions (the meaning of the answers is shared by every front end: ui/prompts.h) ---

// The password for encrypted data: `kind` 1 for a file's data, 2 for encrypted headers
// (the question is the same). `out` (128 bytes) receives it, at most 127 characters; a
// password typed earlier in the run is returned without asking. True when `out` is not
// empty. Cancel empties `out` and requests the end of the run.
bool ask_password(int kind, const char* name, char* out);
// The next volume is missing: `name` (1024 bytes) holds the expected file name and receives
// the confirmed or chosen one. 1 for OK (try again), 0 for Cancel.
int ask_next_volume(char* name);
// The file `name` (1024 bytes) exists. `answer` receives 'Y' replace, 'N' skip, 'R' extract
// under the new name now held in `name` (at most 79 characters), or 'C' cancel the run (the
// run state is then cancel requested). `new_size` is the archived file's unpacked size,
// `new_time` its modification time in MS-DOS form (date in the high 16 bits, local time).
void ask_replace(char* answer, char* name, uint64_t new_size, uint32_t new_time);

// The end-of-run screen of the fatal exit: turns the start dialog into its end state and
// waits until it has closed (returns at once when there is no dialog).
void EndOfRun();
