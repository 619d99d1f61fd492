// The replace question for an existing file (with both files' sizes, dates and icons) and
// the rename question behind its Rename button.
#include "ui/win32/front_end.h"

#include <shellapi.h>

#include "platform/paths.h"
#include "platform/runtime.h"
#include "resources/dialog_ids.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/texts.h"

namespace {

// What the replace dialog shows about the archived file, and the icon it fetched.
struct ReplaceRequest {
  // Borrowed from the caller of choose_replace; it must outlive the dialog, which reads it only in
  // initialise_replace.
  const char* name;
  uint64_t new_size;
  uint32_t new_time;  // MS-DOS date (high 16 bits) and time (low 16 bits), local time
  HICON icon;
};

// The first character of the user locale's thousands separator, read once.
char thousands_separator[2];
// Set after the first call to format_size, even when the locale query fails, so the locale is
// asked at most once per run.
bool thousands_separator_read;

// Writes the grouped number followed by the loaded bytes word. For example, 1234567 with a ','
// separator becomes "1,234,567" and then the unit.
void show_size(HWND dialog, int control, uint64_t size) {
  char number[64];
  char text[128];
  format_size(size, number, sizeof number);
  format_text(text, sizeof text, "%s %s", number, load_text(kMsgBytes));
  SetDlgItemTextA(dialog, control, text);
}

// The control keeps its template text when the conversion fails. The caller passes a time that is
// already local.
void show_time(HWND dialog, int control, const FILETIME* time) {
  SYSTEMTIME broken_down;
  char text[256];
  if (!FileTimeToSystemTime(time, &broken_down)) return;
  format_time(&broken_down, text, sizeof text);
  SetDlgItemTextA(dialog, control, text);
}

// Shows the existing file on disk, with its slashes turned to backslashes. The archived file is
// shown with the same icon and its own size and date.
void initialise_replace(HWND dialog, ReplaceRequest* request) {
  char name[kMaxName];
  copy_text_truncated(name, request->name, kMaxName);
  slashes_to_backslashes(name, nullptr, 0);
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

  SHFILEINFOA info;
  fill_bytes(&info, 0, sizeof info);
  request->icon = nullptr;
  // The shell hands back an icon that the dialog must destroy. replace_dialog_proc does that when
  // a result button ends the dialog.
  if (SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON | SHGFI_LARGEICON)) request->icon = info.hIcon;
  SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(request->icon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  // When the file can't be found, the dialog shows only the name and the old icon. The new icon,
  // date and size stay empty too.
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  FILETIME local;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local)) show_time(dialog, IDC_REPLACE_OLD_DATE, &local);
  if (!is_folder)
    show_size(dialog, IDC_REPLACE_OLD_SIZE, (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  // This is the same handle as the old icon. Neither control owns it.
  SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(request->icon), 0);

  // The archived time is local already: converted without a time-zone shift.
  FILETIME new_time;
  // Splits the packed value. For 0x5A214C60 the date word is 0x5A21 and the time word is 0x4C60.
  if (DosDateTimeToFileTime(static_cast<WORD>(request->new_time >> 16), static_cast<WORD>(request->new_time & 0xFFFF),
                            &new_time))
    show_time(dialog, IDC_REPLACE_NEW_DATE, &new_time);
  // An archived folder with size 0 shows no size, matching the old side, which never shows a
  // folder's size.
  if (!is_folder || request->new_size != 0) show_size(dialog, IDC_REPLACE_NEW_SIZE, request->new_size);
}

// The dialog's results, by button.
int replace_result(int control) {
  // A return of 0 marks a command that isn't a result button. Esc and the close box (IDCANCEL)
  // count as Cancel.
  switch (control) {
    case IDC_REPLACE_YES: return replace_yes;
    case IDC_REPLACE_NO: return replace_no;
    case IDC_REPLACE_YES_ALL: return replace_yes_to_all;
    case IDC_REPLACE_RENAME: return replace_rename;
    case IDC_REPLACE_NO_ALL: return replace_no_to_all;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL: return replace_cancel;
    default: return 0;
  }
}

INT_PTR CALLBACK replace_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      initialise_replace(dialog, reinterpret_cast<ReplaceRequest*>(lparam));
      return TRUE;
    case WM_COMMAND: {
      int result = replace_result(LOWORD(wparam));
      // Other commands fall through to FALSE and leave the dialog open.
      if (result == 0) break;
      auto* request = reinterpret_cast<ReplaceRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
      // The icon is destroyed exactly once, on whichever result button ends the dialog.
      if (request->icon) {
        // Both icon controls show this one icon; clear them before it goes.
        SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, 0, 0);
        SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, 0, 0);
        DestroyIcon(request->icon);
        request->icon = nullptr;
      }
      EndDialog(dialog, result);
      return TRUE;
    }
  }
  return FALSE;
}

// The rename dialog: the old name in both fields; OK takes the new one, cut to the rename
// limit.
struct RenameRequest {
  char* name;
  size_t size;
};

INT_PTR CALLBACK rename_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      auto* request = reinterpret_cast<RenameRequest*>(lparam);
      SetDlgItemTextA(dialog, IDC_RENAME_OLD, request->name);
      SetDlgItemTextA(dialog, IDC_RENAME_NEW, request->name);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        auto* request = reinterpret_cast<RenameRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
        // GetDlgItemText counts the terminator. With size 50 and a larger limit, at most 49
        // characters are written; otherwise at most kRenameMaxLength.
        size_t limit = request->size < kRenameMaxLength + 1 ? request->size : kRenameMaxLength + 1;
        GetDlgItemTextA(dialog, IDC_RENAME_NEW, request->name, static_cast<int>(limit));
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

// The questions of ui/prompts.h asked through the replace and rename dialogs.
struct ReplaceQuestion {
  // The request lives on this stack frame for the whole modal loop. The returned value is the
  // replace_result code of the pressed button.
  int choose_replace(const char* name, uint64_t new_size, uint32_t new_time) {
    ReplaceRequest request = {name, new_size, new_time, nullptr};
    return static_cast<int>(DialogBoxParamA(instance, "REPLACEFILEDLG", front_end.main_window, replace_dialog_proc,
                                            reinterpret_cast<LPARAM>(&request)));
  }
  // Only OK reports true. The buffer is left untouched on Cancel.
  bool ask_rename(char* name, size_t size) {
    RenameRequest request = {name, size};
    return DialogBoxParamA(instance, "RENAMEDLG", front_end.main_window, rename_dialog_proc,
                           reinterpret_cast<LPARAM>(&request)) == 1;
  }
};

}  // namespace

// The final choice comes from resolve_replace, which may call both questions, and is stored as one
// char.
void ask_replace(char* answer, char* name, uint64_t new_size, uint32_t new_time) {
  ReplaceQuestion question;
  *answer = resolve_replace(question, name, new_size, new_time);
}

// Groups the decimal digits in threes with the cached separator and no decimals.
void format_size(uint64_t value, char* out, int out_size) {
  if (!thousands_separator_read) {
    // Only the first character of the locale's separator is used.
    char separator[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator))
      thousands_separator[0] = separator[0];
    thousands_separator_read = true;
  }
  char digits[32];
  // The value is first written as plain decimal digits, which is the input form GetNumberFormat
  // expects.
  format_text(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  NUMBERFMTA number_format;
  fill_bytes(&number_format, 0, sizeof number_format);
  number_format.NumDigits = 0;
  number_format.LeadingZero = 0;
  number_format.Grouping = 3;
  number_format.lpDecimalSep = const_cast<char*>(".");
  number_format.lpThousandSep = thousands_separator;
  // If formatting fails, for example because out is too small, the ungrouped digits are copied
  // instead, cut to fit.
  if (!GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &number_format, out, out_size))
    copy_text_truncated(out, digits, static_cast<size_t>(out_size));
}

// The output is the loaded "modified" label, the short date and the time without seconds,
// separated by spaces.
void format_time(const SYSTEMTIME* time, char* out, int out_size) {
  char date_text[50];
  char time_text[50];
  // A failed part becomes empty, so the text still comes out with the other part.
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, time, nullptr, date_text, sizeof date_text))
    date_text[0] = 0;
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, time, nullptr, time_text, sizeof time_text))
    time_text[0] = 0;
  format_text(out, static_cast<size_t>(out_size), "%s %s %s", load_text(kMsgModifiedOn), date_text, time_text);
}
