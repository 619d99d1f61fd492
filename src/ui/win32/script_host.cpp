// The script's hold on the Win32 dialogs: titles, the destination field, the TempMode
// question, and the Program Files folder from the registry.
#include "ui/win32/front_end.h"

#include "platform/runtime.h"
#include "resources/dialog_ids.h"
#include "ui/script_host.h"

namespace {
HWND as_window(void* window) { return static_cast<HWND>(window); }
}  // namespace

void script_set_window_title(void* window, const char* title) {
  if (window) SetWindowTextA(as_window(window), title);
}

void script_set_destination(void* window, const char* folder) {
  if (window) SetDlgItemTextA(as_window(window), IDC_START_DESTINATION, folder);
}

void script_add_destination_choice(void* window, const char* folder) {
  if (window) SendDlgItemMessageA(as_window(window), IDC_START_DESTINATION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(folder));
}

bool script_program_files_folder(char* out, uint32_t size) {
  if (size == 0) return false;
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  // At most 1,024 bytes, and never more than the caller's buffer less its terminator: the
  // stored value need not be terminated.
  char value[1024 + 1];
  DWORD type = 0, bytes = 1024;
  LONG result = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  value[bytes < 1024 ? bytes : 1024] = 0;
  copy_text_truncated(out, value, size);
  return out[0] != 0;
}

bool script_ask_yes_no(void* window, const char* question, const char* title) {
  return MessageBoxA(as_window(window), question, title, MB_YESNO | MB_ICONQUESTION | message_box_layout()) == IDYES;
}

void script_end_dialog(void* window, int result) {
  if (window) EndDialog(as_window(window), result);
}
