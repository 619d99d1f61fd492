// The Linux installer stub: the archive behind this program's own code is extracted into
// the current folder, with the terminal as the front end.
//
//   qelsfx [-s] [arguments for the setup program]
//
// Interactive runs show the destination and ask for confirmation; with -s (or /s) the
// extraction starts at once. The exit code is the run's (0 success, 1 warnings, 2 fatal,
// 3 CRC errors, 5 write error, 6 open error, 8 memory, 9 create error, 255 user break).
#include <stdio.h>
#include <string.h>

#include <string>

#include "app/command_line.h"
#include "app/errors.h"
#include "app/run_state.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "platform/text.h"
#include "ui/console/console_frontend.h"

namespace {

// The command line as the system would show it: the program quoted, then the arguments.
std::string command_line_of(int argc, char** argv) {
  std::string line = "\"" + std::string(argv[0]) + "\"";
  for (int i = 1; i < argc; i++) {
    line += ' ';
    bool quote = strchr(argv[i], ' ') != nullptr;
    if (quote) line += '"';
    line += argv[i];
    if (quote) line += '"';
  }
  return line;
}

bool confirm_install(const char* destination) {
  ConsolePrompter& prompter = console_front_end().prompter;
  char question[2048];
  snprintf(question, sizeof question, "Install into %s? [Y/n] ", destination);
  for (;;) {
    prompter.write(question);
    char answer[64];
    if (!prompter.read_line(answer, sizeof answer, false)) return false;
    char* a = answer;
    while (*a == ' ') a++;
    if (*a == 0 || *a == 'y' || *a == 'Y') return true;
    if (*a == 'n' || *a == 'N') return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  build_dbcs_table();
  console_front_end_start();
  std::string line = command_line_of(argc, argv);
  take_command_tail(line.c_str(), command_tail);
  bool silent = has_silent_switch(command_tail);

  if (os::get_module_file_name(module_path, sizeof module_path) == 0) module_path[0] = 0;
  os::set_environment_variable("sfxname", module_path);

  char destination[kMaxName];
  if (os::get_current_directory(sizeof destination, destination) == 0) destination[0] = 0;
  for (char* p = destination; *p; p++)
    if (*p == '\\') *p = '/';

  if (silent || confirm_install(destination)) {
    run_extraction(module_path);
  } else {
    request_cancel();
  }

  if (error_reporter.exit_code == ExitSuccess && run_state != state_running) SetExitCode(ExitUserBreak);
  run_state = state_finished;
  console_front_end_finish();
  os::exit_process(static_cast<uint32_t>(error_reporter.exit_code));
}
