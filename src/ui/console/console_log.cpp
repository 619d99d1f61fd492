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

// Harmless text to a stream, converted to the terminal's code page on a terminal (which
// may take up to four bytes for one character). The pieces are gathered and go out
// together, so that an unbuffered stream (standard error) writes a line with one call
// instead of one per piece.
struct StreamSink {
  FILE* stream;
  bool terminal;
  char text[8 * kTerminalPieceSize];
  size_t used;
};

void flush_sink(StreamSink* sink) {
  if (sink->used == 0) return;
  sink->text[sink->used] = 0;
  fputs(sink->text, sink->stream);
  sink->used = 0;
}

void add_to_sink(StreamSink* sink, const char* piece) {
  size_t length = text_length(piece);
  if (sink->used + length >= sizeof sink->text) flush_sink(sink);
  if (length >= sizeof sink->text) {
    fputs(piece, sink->stream);
    return;
  }
  copy_bytes(sink->text + sink->used, piece, length);
  sink->used += length;
}

void write_piece(void* context, const char* piece) {
  StreamSink* sink = static_cast<StreamSink*>(context);
  if (sink->terminal) {
    char converted[4 * kTerminalPieceSize];
    os::ansi_to_terminal(piece, converted, sizeof converted);
    add_to_sink(sink, converted);
  } else {
    add_to_sink(sink, piece);
  }
}
}  // namespace

void to_native_separators(char* name) {
#ifndef _WIN32
  // Names inside the engine use backslashes; a Linux terminal shows them with slashes.
  for (char* p = name; *p; p++)
    if (*p == '\\') *p = '/';
#endif
}

void ConsoleLog::init(FILE* out, bool is_terminal, bool with_colors) {
  stream = out;
  terminal = is_terminal;
  colors = with_colors;
  bar_shown = false;
  bar_percent = 0;
}

void write_terminal_stream(FILE* stream, bool terminal, const char* text, TerminalTextForm form) {
  StreamSink sink;
  sink.stream = stream;
  sink.terminal = terminal;
  sink.used = 0;
  write_terminal_text(text, form, write_piece, &sink);
  flush_sink(&sink);
}

void ConsoleLog::write(const char* text, TerminalTextForm form) {
  if (stream) write_terminal_stream(stream, terminal, text, form);
}

void ConsoleLog::write_raw(const char* sequence) {
  if (stream) fputs(sequence, stream);
}

void ConsoleLog::clear_bar() {
  if (!bar_shown) return;
  char blank[kBarLineLength + 3];
  blank[0] = '\r';
  fill_bytes(blank + 1, ' ', kBarLineLength);
  blank[kBarLineLength + 1] = '\r';
  blank[kBarLineLength + 2] = 0;
  write_raw(blank);
  fflush(stream);
  bar_shown = false;
}

void ConsoleLog::line(const char* text, bool error) {
  if (!stream) return;
  clear_bar();
  StreamSink sink;
  sink.stream = stream;
  sink.terminal = terminal;
  sink.used = 0;
  if (error) {
    if (colors) add_to_sink(&sink, kRed);
    write_terminal_text(console_text(kConsoleErrorPrefix), terminal_block, write_piece, &sink);
  }
  // A line names files and folders with the system's separators; a line end or any other
  // control inside it (from a name) is shown, not obeyed.
  char shown[4096];
  copy_text_truncated(shown, text, sizeof shown);
  to_native_separators(shown);
  write_terminal_text(shown, terminal_line, write_piece, &sink);
  if (error && colors) add_to_sink(&sink, kNormal);
  write_terminal_text("\n", terminal_block, write_piece, &sink);
  flush_sink(&sink);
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
  write_raw(bar);
  fflush(stream);
  bar_shown = true;
  bar_percent = percent;
}
