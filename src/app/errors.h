// Error reporting and exit codes.
//
// Failures are values: each one writes a message line through the front end, records an
// exit code by the precedence rules of SetExitCode, and either lets the work go on or takes
// the fatal exit, which closes every open file (deleting unfinished output), shows the
// end-of-run screen and ends the process.
#pragma once

enum ExitCode {
  ExitSuccess = 0,
  ExitWarning = 1,
  ExitFatal = 2,
  ExitCrcError = 3,
  ExitWriteError = 5,
  ExitOpenError = 6,
  ExitMemoryError = 8,
  ExitCreateError = 9,
  ExitUserBreak = 255,
};

struct ErrorReporter {
  int exit_code;            // recorded by SetExitCode; reset by ResetErrors
  int error_message_count;  // error lines written; never reset
};
extern ErrorReporter error_reporter;

// 1 and 255 are stored only over 0; 2 only over 0 or 1; every other code replaces.
void SetExitCode(int code);
void ResetErrors();
// Formats a string-table text (at most 1023 characters) and writes it as an error line,
// counted. Nothing happens once the run is no longer running, or for an empty format.
void ReportMessage(const char* format, ...);
// The same line writer without the run-state test (the out-of-memory and password lines).
void ReportMessageAlways(const char* format, ...);
// Counts an error without writing a line.
void CountError();
[[noreturn]] void FatalExit(int code);

// Failure routines of the file layer.
[[noreturn]] void MemoryError();
[[noreturn]] void CloseError(const char* name);
[[noreturn]] void ReadError(const char* name);
[[noreturn]] void SeekError(const char* name);
[[noreturn]] void WriteError(const char* name);
// Retry/Cancel message box; true for Retry. The last-error value survives it.
bool AskRetryWrite(const char* name);
void OpenErrorMessage(const char* name);
void CreateErrorMessage(const char* name);

// Tests: back to the state at load.
void reset_errors_for_tests();
