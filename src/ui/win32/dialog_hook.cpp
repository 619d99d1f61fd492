// The localisation hook of every dialog: right-to-left layout, the translated title and
// control texts, and the size scale of a translated module. Without a message table (and
// without a dialog resource "RTL") every dialog stays as its template is.
#include "ui/win32/front_end.h"

#include "platform/runtime.h"
#include "ui/texts.h"

namespace {

// At most this many controls of a dialog are visited.
constexpr int kMaxDialogChildren = 512;
// Window and control texts are read up to this many characters (and a terminator).
constexpr int kDialogTextSize = 1024;

// The scale entry of a dialog: "WIDTH*HEIGHT" in percent, digits up to the first non-digit
// on either side of the star. 100 each without an entry (or without a star).
void dialog_scale(const char* template_name, int* width_percent, int* height_percent) {
  char entry[kMaxTranslation + 1];
  translate("", entry, sizeof entry, template_name, kTextKindDialog);
  *width_percent = *height_percent = 100;
  const char* star = find_char(entry, '*');
  if (!star) return;
  *width_percent = static_cast<int>(parse_decimal(entry));
  *height_percent = static_cast<int>(parse_decimal(star + 1));
}

// Translates a window's own text and sets it; empty texts are left alone. The text is
// translated in place, so a long text without a translation stays whole.
void translate_window_text(HWND window, const char* template_name) {
  char text[kDialogTextSize];
  if (GetWindowTextA(window, text, kDialogTextSize) <= 0) return;
  translate(text, text, sizeof text, template_name, kTextKindDialog);
  SetWindowTextA(window, text);
}

// Texts are translated and sizes scaled before the dialog procedure's own initialisation
// runs, so what the program sets afterwards (names, the destination, sizes and dates) is
// never looked up: only the template's texts are.
void localise_dialog(HWND dialog, const char* template_name) {
  if (!message_table.data) return;
  int width_percent, height_percent;
  dialog_scale(template_name, &width_percent, &height_percent);
  bool resize = width_percent != 100 || height_percent != 100;

  RECT window_rect, client_rect;
  GetWindowRect(dialog, &window_rect);
  GetClientRect(dialog, &client_rect);
  if (resize) {
    // The client area scales; the frame and the caption keep their size.
    int frame_width = (window_rect.right - window_rect.left) - client_rect.right;
    int frame_height = (window_rect.bottom - window_rect.top) - client_rect.bottom;
    SetWindowPos(dialog, nullptr, 0, 0, client_rect.right * width_percent / 100 + frame_width,
                 client_rect.bottom * height_percent / 100 + frame_height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }

  translate_window_text(dialog, template_name);

  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int count = 0; child && count < kMaxDialogChildren; count++) {
    translate_window_text(child, template_name);
    if (resize) {
      // The control's place in the dialog's client area, scaled. A mirrored dialog maps
      // the rectangle into its own mirrored coordinates, the ones SetWindowPos takes.
      RECT r;
      GetWindowRect(child, &r);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      int left = r.left < r.right ? r.left : r.right;
      int width = r.right - r.left;
      if (width < 0) width = -width;
      SetWindowPos(child, nullptr, left * width_percent / 100, r.top * height_percent / 100,
                   width * width_percent / 100, (r.bottom - r.top) * height_percent / 100,
                   SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

}  // namespace

void dialog_hook(HWND window, UINT message, const char* template_name) {
  if (message == WM_SETFONT) {
    // Sent while the dialog is being created, before its controls exist: the controls
    // then inherit the mirrored layout.
    if (message_table.rtl)
      SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    localise_dialog(window, template_name);
  }
}

UINT message_box_layout() { return message_table.rtl ? MB_RTLREADING | MB_RIGHT : 0; }
