// The Linux installer stub: the archive behind this program's own code is extracted with
// the terminal as the front end.
//
//   qelsfx [-s] [arguments for the setup program]
//
// The archive comment is the installation script, run in the same passes as in the Windows
// installer, as far as they mean something on a terminal: the title and the text are
// printed, a licence is shown and must be accepted, Path proposes the destination (relative
// to the current folder unless absolute), Silent and the command line's -s (or /s) install
// without asking, Overwrite answers the replace question, TempMode installs into a new
// temporary folder (private to the user, removed at the end), Delete cleans the
// destination before the extraction, Presetup and Setup start programs (documents open
// with xdg-open), Shortcut writes desktop entries and SavePath remembers the folder
// installed to (console_actions.h). Interactive runs show the destination, the folders
// offered, and ask for confirmation or another folder. The exit code is the run's (0 success,
// 1 warnings, 2 fatal, 3 CRC errors, 5 write error, 6 open error, 8 memory, 9 create error,
// 255 user break).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/command_line.h"
#include "app/errors.h"
#include "app/run_state.h"
#include "archive/archive.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "resources/message_ids.h"
#include "ui/after_actions.h"
#include "ui/console/console_frontend.h"
#include "ui/console/console_script.h"
#include "ui/console/console_texts.h"
#include "ui/frontend.h"
#include "ui/html_text.h"
#include "ui/prompts.h"
#include "ui/script_host.h"
#include "ui/script_passes.h"
#include "ui/script_settings.h"
#include "ui/temp_folder.h"
#include "ui/texts.h"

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

// The slashes of the system in a name shown to the user, and back.
void to_native_slashes(char* name) {
  for (char* p = name; *p; p++)
    if (*p == '\\') *p = '/';
}
void to_engine_slashes(char* name) {
  for (char* p = name; *p; p++)
    if (*p == '/') *p = '\\';
}

// A folder typed at the question, in the engine's form: "~/" stands for the home folder,
// as in a shell.
void take_typed_folder(const char* typed, char* destination) {
  const char* home = getenv("HOME");
  if (typed[0] == '~' && (typed[1] == '/' || typed[1] == 0) && home && home[0] == '/')
    snprintf(destination, kMaxName, "%s%s", home, typed + 1);
  else
    snprintf(destination, kMaxName, "%s", typed);
  to_engine_slashes(destination);
}

// The start dialog's destination field on a terminal: the folders offered are listed, and
// the answer confirms the destination (an empty line or yes), declines (no), picks a
// listed folder by its number or types another folder, which is then asked about. A
// TempMode run offers its new folder only. False when declined (or at the end of input).
bool confirm_install(char* destination) {
  ConsolePrompter& prompter = console_front_end().prompter;
  bool choosing = !script_settings.temp_mode;
  bool listed = choosing && console_script.choice_count > 0 &&
                (console_script.choice_count > 1 || text_equal(console_script.choices[0], destination) != 0);
  if (listed) {
    prompter.write(console_text(kConsoleDestinationsOffered));
    prompter.write("\n");
    for (int i = 0; i < console_script.choice_count; i++) {
      char number[16];
      snprintf(number, sizeof number, "  %d. ", i + 1);
      prompter.write(number);
      prompter.write_name(console_script.choices[i]);
      prompter.write("\n");
    }
  }
  if (choosing) {
    prompter.write(console_text(listed ? kConsoleTypeFolderOrNumber : kConsoleTypeFolder));
    prompter.write("\n");
  }
  for (;;) {
    // The folder in its harmless form (controls shown), inside the translated question.
    char shown[4 * kMaxName];
    prompter.shown_name(destination, shown, sizeof shown);
    char question[4 * kMaxName + 300];
    format_text(question, sizeof question, console_text(kConsoleInstallInto), shown);
    prompter.write(question);
    char answer[kMaxName];
    if (!prompter.read_line(answer, sizeof answer, false)) return false;
    char* a = answer;
    while (*a == ' ') a++;
    size_t length = strlen(a);
    while (length > 0 && a[length - 1] == ' ') a[--length] = 0;
    if (*a == 0 || parse_yes_no_answer(a) == 1) return true;
    if (parse_yes_no_answer(a) == 0) return false;
    if (!choosing) continue;
    char* end;
    long number = strtol(a, &end, 10);
    if (*end == 0 && number >= 1 && number <= console_script.choice_count) {
      copy_text_truncated(destination, console_script.choices[number - 1], kMaxName);
    } else {
      take_typed_folder(a, destination);
    }
  }
}

// A text of the script (HTML or plain) as plain lines on the question stream, whole.
void show_script_text(const char* text) {
  ConsolePrompter& prompter = console_front_end().prompter;
  char* plain = html_to_plain(text);
  if (!plain) MemoryError();
  prompter.write(plain);
  size_t length = text_length(plain);
  if (length == 0 || plain[length - 1] != '\n') prompter.write("\n");
  mem_free(plain);
}

// The title a pass set, as a heading line; cleared once shown.
void show_title() {
  if (!console_script.title_set) return;
  console_script.title_set = false;
  if (console_script.title[0] == 0) return;
  ConsolePrompter& prompter = console_front_end().prompter;
  prompter.write("== ");
  prompter.write(console_script.title, terminal_line);
  prompter.write(" ==\n");
}

// The licence dialog: the licence pass, then the text and the question. True when there is
// no licence or it was accepted.
bool accept_license(const char* comment) {
  console_script.title_set = false;
  run_script_pass(nullptr, comment, pass_license_dialog);
  if (!script_settings.license_text) return true;
  if (!console_script.title_set) {
    // The licence dialog's own title, as the Windows installer shows it.
    char title[kMaxTranslation + 1];
    translate("License", title, sizeof title, "LICENSEDLG", kTextKindDialog);
    script_set_window_title(nullptr, title);
  }
  show_title();
  show_script_text(script_settings.license_text);
  mem_free(script_settings.license_text);
  script_settings.license_text = nullptr;
  ConsolePrompter& prompter = console_front_end().prompter;
  for (;;) {
    prompter.write(console_text(kConsoleAcceptLicence));
    char answer[64];
    if (!prompter.read_line(answer, sizeof answer, false)) return false;
    int yes = parse_yes_no_answer(answer);
    if (answer[0] == 0) yes = 0;
    if (yes >= 0) return yes == 1;
  }
}

// Creates the destination and makes it the current folder; false (reported, exit code 1)
// when it cannot be used. A TempMode run creates its own new folder now: what the script
// pass found was only a proposal, and `destination` receives the folder made.
bool enter_destination(char* destination) {
  if (script_settings.temp_mode) {
    if (enter_temp_folder(destination)) return true;
  } else {
    create_path(destination, nullptr, false);
    if (os::set_current_directory(destination)) return true;
  }
  char text[kMaxName + 300];
  format_text(text, sizeof text, "\"%s\" %s", destination, load_text(kMsgFolderNotAccessible));
  SetExitCode(ExitWarning);
  log_error_line(text);
  CountError();
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  build_dbcs_table();
  console_front_end_start();
  std::string line = command_line_of(argc, argv);
  take_command_tail(line.c_str(), command_tail);
  if (has_silent_switch(command_tail)) {
    script_settings.silent_mode = 1;
    script_settings.cmdline_silent = true;
  }

  if (os::get_module_file_name(module_path, sizeof module_path) == 0) module_path[0] = 0;
  // Programs started by the script read the installer's path in the system's own form.
  char native_module_path[kMaxName];
  copy_text_truncated(native_module_path, module_path, sizeof native_module_path);
  to_native_slashes(native_module_path);
  os::set_environment_variable("sfxname", native_module_path);
  load_messages(module_path);

  char destination[kMaxName];
  if (os::get_current_directory(sizeof destination, destination) == 0) destination[0] = 0;

  // The script: the passes of the start dialog's initialisation.
  char* comment = nullptr;
  int32_t comment_length = 0;
  if (!read_archive_comment(module_path, &comment, &comment_length) || !comment) comment_length = 0;
  const char* script = comment_length > 0 ? comment : nullptr;
  bool go_on = true;
  if (script) {
    run_script_pass(nullptr, script, pass_first);
    run_script_pass(nullptr, script, pass_dialog_texts);
    if (script_settings.silent_mode != 1) show_title();
    if (script_settings.text_html) {
      if (script_settings.silent_mode == 0) show_script_text(script_settings.text_html);
      mem_free(script_settings.text_html);
      script_settings.text_html = nullptr;
    }
    if (script_settings.silent_mode != 1 && !accept_license(script)) {
      request_cancel();
      go_on = false;
    }
    if (go_on) {
      run_script_pass(nullptr, script, pass_temp_folder);
      if (console_script.dialog_ended || run_state != state_running) go_on = false;
    }
  }
  if (console_script.destination_set) copy_text_truncated(destination, console_script.destination, sizeof destination);

  // Install: silent modes start at once, an interactive run asks first.
  if (go_on) {
    if (script_settings.silent_mode != 0 || confirm_install(destination)) {
      if (enter_destination(destination)) {
        write_saved_path(destination);
        run_script_pass(nullptr, script, pass_pre_setup);
        run_script_pass(nullptr, script, pass_clean_up);
        run_extraction(module_path);
        run_script_pass(nullptr, script, pass_after_extraction);
      }
    } else {
      request_cancel();
    }
  }

  if (run_state == state_running && error_reporter.error_message_count == 0)
    run_script_pass(nullptr, script, pass_after_dialog);
  if (script_settings.temp_mode) remove_temp_folder();
  mem_free(comment);

  if (error_reporter.exit_code == ExitSuccess && run_state != state_running) SetExitCode(ExitUserBreak);
  run_state = state_finished;
  console_front_end_finish();
  wipe_secrets();
  os::exit_process(static_cast<uint32_t>(error_reporter.exit_code));
}
