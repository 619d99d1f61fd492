#include "ui/win32/front_end.h"

#include <commctrl.h>
#include <richedit.h>

#include "app/errors.h"
#include "app/run_state.h"
#include "archive/archive.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "resources/dialog_ids.h"
#include "resources/message_ids.h"
#include "ui/script_passes.h"
#include "ui/script_settings.h"
#include "ui/texts.h"

namespace {

// The rich edit that replaces the template's plain text area: child, visible, vertical
// scroll bar, border, tab stop, read-only, automatic vertical scroll, multi-line.
constexpr DWORD kRichEditStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY |
                                 ES_AUTOVSCROLL | ES_MULTILINE;
static_assert(kRichEditStyle == 0x50A10844, "rich edit styles");
constexpr LPARAM kLogTextLimit = 4194304;

// The plain edit of the template becomes a rich edit at the same place, one pixel larger
// each way, in the same tab position. Without the rich-edit library the plain edit stays.
void replace_text_area(HWND dialog) {
  HWND old_area = GetDlgItem(dialog, IDC_START_TEXT);
  RECT r;
  GetWindowRect(old_area, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  HWND rich = CreateWindowExA(0, "RichEdit", "", kRichEditStyle, r.left, r.top, r.right - r.left + 1,
                              r.bottom - r.top + 1, dialog, reinterpret_cast<HMENU>(IDC_START_TEXT), instance, nullptr);
  if (!rich) return;
  SetWindowPos(rich, old_area, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
  DestroyWindow(old_area);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, kLogTextLimit);
}

// The help text shown when the script brings none: texts 150 to 155, each after a space.
void show_default_help(HWND dialog) {
  char help[(kMsgHelpLast - kMsgHelpFirst + 1) * 256 + 1];
  help[0] = 0;
  for (int id = kMsgHelpFirst; id <= kMsgHelpLast; id++) {
    text_append(help, " ");
    text_append(help, load_text(id));
  }
  if (script_settings.silent_mode == 0)
    show_text(front_end.start_viewer, instance, GetDlgItem(dialog, IDC_START_TEXT), help);
}

void initialise(HWND dialog) {
  front_end.main_window = dialog;
  prompt_parent = dialog;
  if (app_icon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon));
  if (app_bitmap)
    SendDlgItemMessageA(dialog, IDC_START_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(app_bitmap));
  replace_text_area(dialog);

  char folder[kMaxName];
  if (!os::get_current_directory(kMaxName, folder)) folder[0] = 0;
  HWND destination = GetDlgItem(dialog, IDC_START_DESTINATION);
  SetWindowTextA(destination, folder);
  enable_autocomplete(destination);

  front_end.log_started = false;
  front_end.comment_text = nullptr;
  front_end.comment_length = 0;
  if (!read_archive_comment(module_path, &front_end.comment_text, &front_end.comment_length) ||
      front_end.comment_text == nullptr) {
    front_end.comment_length = 0;
  }
  const char* comment = front_end.comment_length > 0 ? front_end.comment_text : nullptr;
  if (comment) run_script_pass(dialog, comment, pass_first);

  if (!front_end.log_started) show_default_help(dialog);

  if (comment) {
    run_script_pass(dialog, comment, pass_dialog_texts);
    if (script_settings.text_html) {
      if (script_settings.silent_mode == 0)
        show_text(front_end.start_viewer, instance, GetDlgItem(dialog, IDC_START_TEXT), script_settings.text_html);
      mem_free(script_settings.text_html);
      script_settings.text_html = nullptr;
    }
    if (script_settings.silent_mode != 1 &&
        DialogBoxParamA(instance, "LICENSEDLG", dialog, license_dialog_proc, 0) == 0) {
      request_cancel();
      EndDialog(dialog, 1);
      return;
    }
    run_script_pass(dialog, comment, pass_temp_folder);
  }

  if (script_settings.silent_mode == 2) EnableWindow(destination, FALSE);
  if (script_settings.temp_mode) {
    EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
    EnableWindow(destination, FALSE);
  }
  if (script_settings.silent_mode != 0 && run_state == state_running) {
    // Mode 1 installs before the dialog is first shown; the others once it is visible.
    if (script_settings.silent_mode == 1)
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    else
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  }
  if (front_end.close_when_done) SetDlgItemTextA(dialog, IDOK, load_text(kMsgClose));
}

// The summary after an extraction that logged errors, chosen by the exit code.
int summary_text_id() {
  switch (error_reporter.exit_code) {
    case ExitCreateError: return kMsgFilesNotCreated;
    case ExitCrcError: return kMsgFilesCorrupt;
    default: return kMsgErrorsEncountered;
  }
}

void install(HWND dialog) {
  char destination[kMaxName];
  GetDlgItemTextA(dialog, IDC_START_DESTINATION, destination, kMaxName);
  if (front_end.finished) {
    if (front_end.close_when_done) run_state = state_finished;
    EndDialog(dialog, 1);
    return;
  }
  // Keys reach the dialog while the extraction runs inside this handler: an Install
  // command then must not start a second run.
  if (front_end.extracting) return;
  HWND text_area = GetDlgItem(dialog, IDC_START_TEXT);
  if (error_reporter.error_message_count == 0) SetWindowTextA(text_area, "");
  SetFocus(text_area);

  // A TempMode run makes its own new folder now; the field showed only a proposal.
  bool entered;
  if (script_settings.temp_mode) {
    entered = enter_temp_folder(destination);
    SetDlgItemTextA(dialog, IDC_START_DESTINATION, destination);
  } else {
    create_path(destination, nullptr, false);
    entered = os::set_current_directory(destination);
  }
  if (!entered) {
    char text[kMaxName + 300];
    format_text(text, sizeof text, "\"%s\"\n%s", destination, load_text(kMsgFolderNotAccessible));
    SetExitCode(ExitWarning);
    MessageBoxA(dialog, text, load_text(kMsgError), MB_ICONEXCLAMATION | message_box_layout());
    CountError();
    EndDialog(dialog, 0);
    return;
  }
  write_saved_path(destination);

  front_end.extracting = true;
  EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
  EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  run_script_pass(dialog, front_end.comment_text, pass_pre_setup);
  run_script_pass(dialog, front_end.comment_text, pass_clean_up);

  // The whole extraction runs here, inside the command handler; the dialog stays alive
  // through the one-message pump of the progress and file reports.
  run_extraction(module_path);

  run_script_pass(dialog, front_end.comment_text, pass_after_extraction);
  EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  front_end.extracting = false;
  if (error_reporter.error_message_count > 0) {
    front_end.finished = true;
    SetDlgItemTextA(dialog, IDOK, load_text(kMsgClose));
    MessageBoxA(dialog, load_text(summary_text_id()), load_text(kMsgError), MB_ICONEXCLAMATION | message_box_layout());
  } else {
    EndDialog(dialog, 1);
  }
}

void cancel(HWND dialog) {
  if (front_end.extracting) request_cancel();
  // While extracting with messages already logged the dialog stays, so that the log can
  // be read after the stop.
  if (!front_end.extracting || error_reporter.error_message_count == 0) {
    run_state = state_finished;
    EndDialog(dialog, 0);
  }
}

void browse(HWND dialog) {
  char folder[kMaxName];
  if (browse_for_folder(dialog, load_text(kMsgSelectDestination), folder))
    SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);
}

}  // namespace

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      initialise(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          install(dialog);
          return TRUE;
        case IDCANCEL:
          cancel(dialog);
          return TRUE;
        case IDC_START_BROWSE:
          browse(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG:
      if (app_bitmap)
        SendDlgItemMessageA(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(app_bitmap));
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_EXLIMITTEXT, 0, 65536);
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      run_script_pass(dialog, front_end.comment_text, pass_license_dialog);
      if (script_settings.license_text) {
        show_text(front_end.license_viewer, instance, GetDlgItem(dialog, IDC_LICENSE_TEXT), script_settings.license_text);
        mem_free(script_settings.license_text);
        script_settings.license_text = nullptr;
      } else {
        EndDialog(dialog, 1);
      }
      // The focus goes to Accept: the dialog manager would give it to the text control,
      // which then shows the whole licence selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}
