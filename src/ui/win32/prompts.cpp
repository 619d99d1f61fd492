// The password and next-volume prompts and the retry box of a failed write, as modal
// dialogs owned by the start dialog.
#include "ui/win32/front_end.h"

#include <cderr.h>
#include <commdlg.h>

#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "resources/dialog_ids.h"
#include "resources/message_ids.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/texts.h"

namespace {

// The text typed into the password dialog; set by its OK button.
struct PasswordRequest {
  const char* name;
  char* typed;
  int size;
};

INT_PTR CALLBACK password_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      auto* request = reinterpret_cast<PasswordRequest*>(lparam);
      SetDlgItemTextA(dialog, IDC_PASSWORD_NAME, request->name);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        auto* request = reinterpret_cast<PasswordRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
        GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, request->typed, request->size);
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

// The questions of ui/prompts.h asked through the password dialog.
struct PasswordQuestion {
  bool ask_password(const char* name, char* typed, size_t size) {
    PasswordRequest request = {name, typed, static_cast<int>(size)};
    return DialogBoxParamA(instance, "GETPASSWORD1", front_end.main_window, password_dialog_proc,
                           reinterpret_cast<LPARAM>(&request)) == 1;
  }
};

INT_PTR CALLBACK next_volume_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "ASKNEXTVOL");
  char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      SetDlgItemTextA(dialog, IDC_VOLUME_NAME, reinterpret_cast<char*>(lparam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          GetDlgItemTextA(dialog, IDC_VOLUME_NAME, name, kMaxName);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_VOLUME_BROWSE:
          // The buffer changes in place even when the prompt is cancelled afterwards.
          if (open_volume_file(dialog, load_text(kMsgNextVolume), name, name_part(name)))
            SetDlgItemTextA(dialog, IDC_VOLUME_NAME, name);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

// GetOpenFileName flags: hide the read-only box, keep the current folder, the path must
// exist, no test file is created.
constexpr DWORD kOpenVolumeFlags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
static_assert(kOpenVolumeFlags == 0x1080C, "open-file dialog flags");

// Appends one zero-terminated entry to a filter list; false when it does not fit.
bool add_filter_entry(char* list, size_t size, size_t* used, const char* entry) {
  size_t length = text_length(entry);
  if (*used + length + 2 > size) return false;
  copy_bytes(list + *used, entry, length + 1);
  *used += length + 1;
  return true;
}

// The open-file dialog's two calls, from comdlg32.dll loaded from the system folder when
// Browse is first pressed, not linked as imports: the DLLs it depends on are then looked
// for in the system folder too, never beside the installer.
typedef BOOL(WINAPI* GetOpenFileNameFn)(OPENFILENAMEA*);
typedef DWORD(WINAPI* CommDlgExtendedErrorFn)();
GetOpenFileNameFn get_open_file_name;
CommDlgExtendedErrorFn comm_dlg_extended_error;

bool load_file_dialog() {
  if (get_open_file_name) return true;
  HMODULE comdlg = load_system_library("comdlg32.dll");
  if (!comdlg) return false;
  comm_dlg_extended_error = reinterpret_cast<CommDlgExtendedErrorFn>(
      reinterpret_cast<void*>(GetProcAddress(comdlg, "CommDlgExtendedError")));
  get_open_file_name =
      reinterpret_cast<GetOpenFileNameFn>(reinterpret_cast<void*>(GetProcAddress(comdlg, "GetOpenFileNameA")));
  return get_open_file_name && comm_dlg_extended_error;
}

}  // namespace

bool open_volume_file(HWND owner, const char* title, char* name_in_out, const char* pattern) {
  if (!load_file_dialog()) return false;
  // Each entry is zero-terminated and the list ends with one more zero.
  char filter[2 * kMaxName + 300];
  size_t used = 0;
  if (pattern && *pattern) {
    add_filter_entry(filter, sizeof filter, &used, pattern);
    add_filter_entry(filter, sizeof filter, &used, pattern);
  }
  add_filter_entry(filter, sizeof filter, &used, load_text(kMsgAllFiles));
  add_filter_entry(filter, sizeof filter, &used, "*");
  filter[used] = 0;

  char current[kMaxName];
  OPENFILENAMEA request;
  fill_bytes(&request, 0, sizeof request);
  // The structure in its original, shorter form, which every system version accepts.
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.hwndOwner = owner;
  request.hInstance = instance;
  request.lpstrFilter = filter;
  request.lpstrFile = name_in_out;
  request.nMaxFile = kMaxName;
  request.lpstrTitle = title;
  request.Flags = kOpenVolumeFlags;
  if (name_part(name_in_out) == name_in_out && os::get_current_directory(kMaxName, current))
    request.lpstrInitialDir = current;
  if (get_open_file_name(&request)) return true;
  // A name the dialog cannot take: start it once more with an empty name.
  if (comm_dlg_extended_error() == FNERR_INVALIDFILENAME) {
    name_in_out[0] = 0;
    return get_open_file_name(&request) != FALSE;
  }
  return false;
}

bool ask_password(int kind, const char* name, char* out) {
  PasswordQuestion question;
  return resolve_password(question, name, out);
}

int ask_next_volume(char* name) {
  return DialogBoxParamA(instance, "ASKNEXTVOL", front_end.main_window, next_volume_dialog_proc,
                         reinterpret_cast<LPARAM>(name)) == 1
             ? 1
             : 0;
}

bool ask_retry_write(const char* text, const char* caption) {
  return MessageBoxA(static_cast<HWND>(prompt_parent), text, caption, MB_ICONWARNING | MB_RETRYCANCEL | message_box_layout()) == IDRETRY;
}
