/*
 * Holds the run's exit code and error-line count in the global error_reporter, writes error lines
 * through the front end, and ends the process on fatal errors. The error functions report their
 * message where one exists and then call FatalExit, which records the code, closes the open files,
 * ends the run, wipes secrets and exits.
 */
#include "app/errors.h"

#include <stdarg.h>

#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/texts.h"

ErrorReporter error_reporter;

void SetExitCode(int code) {
  int& stored = error_reporter.exit_code;
  // Codes are ranked: warning and user break replace only success, fatal replaces only success or
  // warning, and any other code always replaces. Example: with fatal stored, ExitWarning keeps
  // fatal, while a later ExitWriteError stores write error.
  switch (code) {
    case ExitWarning:
    case ExitUserBreak:
      if (stored == ExitSuccess) stored = code;
      break;
    case ExitFatal:
      if (stored == ExitSuccess || stored == ExitWarning) stored = code;
      break;
    default:
      stored = code;
      break;
  }
}

void ResetErrors() { error_reporter.exit_code = ExitSuccess; }

namespace {

// Formats into 4096 characters, cuts the line to 1023, writes it as an error line and
// counts it. The system's last-error value survives the call.
void write_error_line(const char* format, va_list args) {
  uint32_t last_error = os::get_last_error();
  char text[4096];
  format_text_v(text, sizeof text, format, args);
  text[1023] = 0;
  log_error_line(text);
  error_reporter.error_message_count++;
  os::set_last_error(last_error);
}

}  // namespace

void ReportMessage(const char* format, ...) {
  // The message is dropped once the run is no longer running, or when the format is null or empty;
  // ReportMessageAlways makes neither check.
  if (run_state != state_running || format == nullptr || format[0] == 0) return;
  va_list args;
  va_start(args, format);
  write_error_line(format, args);
  va_end(args);
}

void ReportMessageAlways(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_error_line(format ? format : "", args);
  va_end(args);
}

void CountError() { error_reporter.error_message_count++; }

// Implemented by the file object: closes every open file with its error reports off and
// deletes the files this program created (unfinished output).
bool close_all_files();

void FatalExit(int code) {
  SetExitCode(code);
  close_all_files();
  EndOfRun();
  wipe_secrets();
  // Exits with `code` itself, which can differ from the stored exit code when SetExitCode's
  // ranking kept an earlier one.
  os::exit_process(static_cast<uint32_t>(code));
}

void MemoryError() {
  ReportMessageAlways(load_text(kMsgNotEnoughMemory));
  FatalExit(ExitMemoryError);
}

void CloseError(const char* name) {
  ReportMessage(load_text(kMsgCloseError));
  FatalExit(ExitFatal);
}

void ReadError(const char* name) {
  ReportMessage(load_text(kMsgReadError), name);
  FatalExit(ExitFatal);
}

void SeekError(const char* name) { FatalExit(ExitFatal); }

void WriteError(const char* name) {
  ReportMessage(load_text(kMsgWriteError), name);
  FatalExit(ExitWriteError);
}

bool AskRetryWrite(const char* name) {
  uint32_t last_error = os::get_last_error();
  char text[4096];
  format_text(text, sizeof text, load_text(kMsgWriteError), name);
  text[1023] = 0;
  bool retry = ask_retry_write(text, load_text(kMsgError));
  // Restores the system's last-error value, which the dialog may have changed.
  os::set_last_error(last_error);
  return retry;
}

void OpenErrorMessage(const char* name) { ReportMessage(load_text(kMsgCannotOpen), name); }

void CreateErrorMessage(const char* name) { ReportMessage(load_text(kMsgCannotCreate), name); }

void reset_errors_for_tests() {
  error_reporter.exit_code = 0;
  error_reporter.error_message_count = 0;
}
