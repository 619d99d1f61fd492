#include "ui/win32/front_end.h"

#include "app/program_start.h"

#include "app/command_line.h"
#include "app/errors.h"
#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/script_passes.h"
#include "ui/script_settings.h"
#include "ui/texts.h"

HINSTANCE instance;
HICON app_icon;
HBITMAP app_bitmap;
FrontEndState front_end;

namespace {

// One pending message of this thread, translated and dispatched; false when none waits.
// A message for the start dialog or one of its controls goes through the dialog manager
// first, as in the dialog's own modal loop: otherwise Tab, Enter, Esc and the mnemonics
// would do nothing while the extraction runs inside the dialog, or while a stopped run
// waits for Close. (The prompts are modal dialogs with loops of their own.)
bool dispatch_one_message() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  if (front_end.main_window && IsDialogMessageA(front_end.main_window, &message)) return true;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

}  // namespace

int program_start() {
  // Before anything can load a DLL: a downloaded installer's folder may hold planted ones.
  restrict_dll_search();
  build_dbcs_table();

  take_command_tail(os::get_command_line(), command_tail);
  if (has_silent_switch(command_tail)) {
    script_settings.silent_mode = 1;
    script_settings.cmdline_silent = true;
  }

  uint32_t length = os::get_module_file_name(module_path, kMaxName);
  if (length >= static_cast<uint32_t>(kMaxName)) length = kMaxName - 1;
  module_path[length] = 0;
  os::set_environment_variable("sfxname", module_path);

  instance = GetModuleHandleA(nullptr);
  app_icon = LoadIconA(instance, MAKEINTRESOURCEA(kIconApp));
  app_bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(kBitmapSide));

  load_ui_modules();
  load_messages(module_path);

  HtmlView start_viewer, license_viewer;
  fill_bytes(&start_viewer, 0, sizeof start_viewer);
  fill_bytes(&license_viewer, 0, sizeof license_viewer);
  front_end.start_viewer = &start_viewer;
  front_end.license_viewer = &license_viewer;

  // A dialog that cannot be created (a damaged or edited resource, no memory for its
  // controls) has done nothing: that is a failure, not a success, and nothing of the
  // script runs after it.
  if (DialogBoxParamA(instance, "STARTDLG", nullptr, start_dialog_proc, 0) == -1) {
    SetExitCode(ExitFatal);
    CountError();
  }

  front_end.main_window = nullptr;
  front_end.start_viewer = front_end.license_viewer = nullptr;

  if (run_state == state_running && error_reporter.error_message_count == 0)
    run_script_pass(nullptr, front_end.comment_text, pass_after_dialog);

  end_view(&start_viewer);
  end_view(&license_viewer);
  free_ui_modules();
  if (script_settings.temp_mode) remove_temp_folder();
  wipe_secrets();
  if (front_end.comment_length > 0) mem_free(front_end.comment_text);
  front_end.comment_text = nullptr;
  if (app_icon) DestroyIcon(app_icon);
  if (app_bitmap) DeleteObject(app_bitmap);

  if (error_reporter.exit_code == ExitSuccess && run_state != state_running) SetExitCode(ExitUserBreak);
  run_state = state_finished;
  os::exit_process(static_cast<uint32_t>(error_reporter.exit_code));
}

void pump_one_message() { dispatch_one_message(); }

void EndOfRun() {
  HWND window = front_end.main_window;
  front_end.finished = true;
  if (window) {
    SetDlgItemTextA(window, IDOK, load_text(kMsgClose));
    // The run may have stopped inside the Install handler, which disables the button while
    // it extracts; "Close" must be pressable to end the run.
    EnableWindow(GetDlgItem(window, IDOK), TRUE);
  }
  front_end.extracting = false;
  front_end.close_when_done = true;
  if (window) {
    ShowWindow(window, SW_SHOWNORMAL);
    if (front_end.comment_length == 0 && !front_end.log_started) SendMessageA(window, WM_COMMAND, IDOK, 0);
    // Until the user closes the dialog. Sleeping between messages instead of polling.
    while (run_state != state_finished && IsWindow(window)) {
      if (!dispatch_one_message()) WaitMessage();
    }
  }
  if (script_settings.temp_mode) remove_temp_folder();
}
