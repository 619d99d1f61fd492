// The message log in the start dialog's text area, the progress bar and the per-file
// reports of the extraction.
#include "ui/win32/front_end.h"

#include <commctrl.h>
#include <richedit.h>

#include "app/run_state.h"
#include "platform/runtime.h"
#include "resources/dialog_ids.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/progress.h"
#include "ui/texts.h"

namespace {

// Past any text the log can hold: selecting here puts the caret at the end.
constexpr LPARAM kEndOfText = 100000000;
// Error lines: bold, dark red.
constexpr COLORREF kErrorColor = RGB(160, 0, 0);

void set_selection_format(HWND area, CHARFORMATA* format) {
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(format));
}

// One line at the end of the log. The first line replaces the installation text.
void add_line(const char* text, bool error) {
  HWND dialog = front_end.main_window;
  if (!dialog) return;
  HWND area = GetDlgItem(dialog, IDC_START_TEXT);
  if (!front_end.log_started) {
    if (front_end.start_viewer) hide_view(front_end.start_viewer);
    ShowWindow(area, SW_SHOW);
    SetWindowTextA(area, "");
    front_end.log_started = true;
  }
  SendMessageA(area, EM_SETSEL, kEndOfText, kEndOfText);
  CHARFORMATA format;
  fill_bytes(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  SendMessageA(area, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  format.bPitchAndFamily = 0;
  if (error) {
    format.dwEffects = (format.dwEffects | CFE_BOLD) & ~CFE_AUTOCOLOR;
    format.crTextColor = kErrorColor;
    format.dwMask |= CFM_COLOR;
  }
  set_selection_format(area, &format);
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(area, EM_SETSEL, kEndOfText, kEndOfText);
  if (error) {
    format.dwEffects = CFE_AUTOCOLOR;
    set_selection_format(area, &format);
  }
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

}  // namespace

void log_line(const char* text) { add_line(text, false); }

void log_error_line(const char* text) { add_line(text, true); }

bool report_file(const char* name, bool skipped) {
  log_printf(load_text(skipped ? kMsgSkipping : kMsgExtracting), name);
  pump_one_message();
  return run_state == state_running;
}

void report_progress(uint64_t total, uint64_t done, uint64_t, uint64_t) {
  if (front_end.main_window)
    SendDlgItemMessageA(front_end.main_window, IDC_START_PROGRESS, PBM_SETPOS, progress_percent(total, done), 0);
  pump_one_message();
}
