#include "ui/console/console_frontend.h"

#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/runtime.h"

namespace {
ConsoleFrontEnd front_end;
}  // namespace

void console_break() { request_cancel(); }

void console_front_end_start() {
  if (front_end.started) return;
  front_end.started = true;
  front_end.log.init(stderr, os::is_terminal(2), os::enable_terminal_colors(2));
  // Answers come from the terminal itself when standard input is one (and the questions
  // go there too, even when standard error is redirected); otherwise from standard input,
  // so that a script can answer, with the questions on standard error.
  bool prompter_ready = false;
  if (os::is_terminal(0)) {
    front_end.terminal_in = fopen(os::terminal_device(false), "r");
    front_end.terminal_out = fopen(os::terminal_device(true), "w");
    if (front_end.terminal_in && front_end.terminal_out) {
      // Unbuffered, so that no copy of a typed password stays behind in a stream buffer.
      setvbuf(front_end.terminal_in, nullptr, _IONBF, 0);
      front_end.prompter.init(front_end.terminal_in, front_end.terminal_out, true, true);
      prompter_ready = true;
    }
  }
  if (!prompter_ready) front_end.prompter.init(stdin, stderr, os::is_terminal(0), os::is_terminal(2));
  os::set_break_handler(console_break);
}

ConsoleFrontEnd& console_front_end() {
  console_front_end_start();
  return front_end;
}

void console_front_end_finish() {
  if (front_end.started) front_end.log.clear_bar();
}

void reset_console_front_end_for_tests() {
  if (front_end.terminal_in) fclose(front_end.terminal_in);
  if (front_end.terminal_out) fclose(front_end.terminal_out);
  fill_bytes(&front_end, 0, sizeof front_end);
}
