#include "ui/console/console_log.h"

#include "platform/os/os.h"
#include "platform/runtime.h"
#include "resources/message_ids.h"
#include "ui/console/console_texts.h"
#include "ui/progress.h"
#include "ui/texts.h"

namespace {
// Bold red, and back to normal.
const char kRed[] = "\x1b[1;31m";
const char kNormal[] = "\x1b[0m";
// "[" + bar + "] " + "100%"
constexpr int kBarLineLength = kProgressBarWidth + 7;
}  // namespace

void ConsoleLog::init(FILE* out, bool is_terminal, bool with_colors) {
  stream = out;
  terminal = is_terminal;
  colors = with_colors;
  bar_shown = false;
  bar_percent = 0;
}

void ConsoleLog::write(const char* text) {
  if (!stream) return;
  if (terminal) {
    char converted[4096];
    os::ansi_to_terminal(text, converted, sizeof converted);
    fputs(converted, stream);
  } else {
    fputs(text, stream);
  }
}

void ConsoleLog::clear_bar() {
  if (!bar_shown) return;
  char blank[kBarLineLength + 3];
  blank[0] = '\r';
  fill_bytes(blank + 1, ' ', kBarLineLength);
  blank[kBarLineLength + 1] = '\r';
  blank[kBarLineLength + 2] = 0;
  write(blank);
  fflush(stream);
  bar_shown = false;
}

void ConsoleLog::line(const char* text, bool error) {
  if (!stream) return;
  clear_bar();
  if (error) {
    if (colors) write(kRed);
    write(console_text(kConsoleErrorPrefix));
  }
#ifdef _WIN32
  write(text);
#else
  // Names inside the engine use backslashes; a Linux terminal shows them with slashes,
  // in the file lines and in the error lines that name a file alike.
  char shown[4096];
  copy_text_truncated(shown, text, sizeof shown);
  for (char* p = shown; *p; p++)
    if (*p == '\\') *p = '/';
  write(shown);
#endif
  if (error && colors) write(kNormal);
  write("\n");
  fflush(stream);
}

void ConsoleLog::file_line(const char* name, bool skipped) {
  char text[1024];
  // The author tool's test command has a line of its own; the installer only extracts.
  const char* format = testing && !skipped ? "Testing %s" : load_text(skipped ? kMsgSkipping : kMsgExtracting);
  format_text(text, sizeof text, format, name);
  line(text, false);
}

void ConsoleLog::progress(uint64_t total, uint64_t done) {
  if (!terminal || !stream) return;
  int percent = progress_percent(total, done);
  if (bar_shown && percent == bar_percent) return;
  char bar[kBarLineLength + 2];
  int filled = percent * kProgressBarWidth / 100;
  bar[0] = '\r';
  bar[1] = '[';
  for (int i = 0; i < kProgressBarWidth; i++) bar[2 + i] = i < filled ? '#' : '.';
  format_text(bar + 2 + kProgressBarWidth, sizeof bar - 2 - kProgressBarWidth, "] %3d%%", percent);
  write(bar);
  fflush(stream);
  bar_shown = true;
  bar_percent = percent;
}
