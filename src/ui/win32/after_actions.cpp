// The after-extraction actions with the Win32 shell, process and registry: Setup and
// Presetup programs through the shell's execute request, shortcuts through the shell link
// object, the remembered destination in the registry. The rules they follow (command
// tail, file name end, shortcut fields, value names) are in ui/action_rules.cpp.
#include "ui/win32/front_end.h"

#include <shellapi.h>
#include <shlobj.h>

#include "app/errors.h"
#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "ui/action_rules.h"
#include "ui/script_settings.h"

namespace {

// The execute request returns the process handle, connects network drives, waits for DDE
// conversations to finish and shows no error box (the second attempt drops that flag).
constexpr ULONG kExecuteFlags = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
static_assert(kExecuteFlags == 0x5C0, "execute request flags");

// The remembered destinations: one string value per proposed destination.
const char kSavedPathKey[] = "Software\\Vendra SFX";
static_assert(KEY_WRITE == 0x20006, "write access to the key");

// Appends `add` to `path` (kMaxName bytes); false, with nothing appended, when it does not
// fit: a cut name would name another file.
bool append_path(char* path, const char* add) {
  size_t used = text_length(path);
  size_t length = text_length(add);
  if (used + length >= static_cast<size_t>(kMaxName)) return false;
  copy_bytes(path + used, add, length + 1);
  return true;
}

// A Presetup program, and every program of a TempMode run, is waited for with the start
// dialog hidden. Messages that arrive meanwhile are removed without being dispatched, so
// that the hidden dialog acts on no click or key while the program runs.
void wait_for_program(HANDLE process) {
  HWND window = front_end.main_window;
  bool hidden = window && IsWindowVisible(window);
  if (hidden) ShowWindow(window, SW_HIDE);
  WaitForInputIdle(process, 2000);
  MSG message;
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  if (hidden) ShowWindow(window, SW_SHOWNORMAL);
}

}  // namespace

void run_program(char* command, bool presetup) {
  append_command_tail(command, kProgramCommandSize, command_tail);
  ProgramCommand parts;
  split_program_command(command, &parts);
  if (presetup && presetup_missing(parts.file)) return;
  // An existing file by its full path (relative names are taken from the destination).
  char file[kMaxName];
  if (os::get_file_attributes(parts.file) != os::kInvalidFileAttributes)
    full_path(parts.file, file);
  else
    copy_text_truncated(file, parts.file, sizeof file);

  SHELLEXECUTEINFOA request;
  fill_bytes(&request, 0, sizeof request);
  request.cbSize = sizeof request;
  request.fMask = kExecuteFlags;
  request.nShow = SW_SHOWNORMAL;
  request.lpVerb = parts.install_verb ? "Install" : nullptr;
  request.lpFile = file;
  request.lpParameters = parts.parameters[0] ? parts.parameters : nullptr;
  if (!ShellExecuteExA(&request)) {
    // Once more as written, and this time the system tells the user what went wrong.
    request.fMask &= ~SEE_MASK_FLAG_NO_UI;
    request.lpFile = parts.file;
    // The system has told the user; the exit code says that the program did not run.
    if (!ShellExecuteExA(&request)) {
      SetExitCode(ExitWarning);
      return;
    }
  }
  if (request.hProcess) {
    if (script_settings.temp_mode || presetup) wait_for_program(request.hProcess);
    CloseHandle(request.hProcess);
  }
  uint32_t pause = program_pause_ms(has_extension(file, "exe"), presetup, script_settings.temp_mode);
  if (pause) Sleep(pause);
}

void special_folder_path(int folder_id, char* out) {
  out[0] = 0;
  LPITEMIDLIST item;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folder_id, &item))) return;
  // The shell writes at most MAX_PATH characters.
  static_assert(MAX_PATH <= kMaxName, "special folder fits the name buffer");
  if (!SHGetPathFromIDListA(item, out)) out[0] = 0;
  IMalloc* allocator;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    allocator->Free(item);
    allocator->Release();
  }
}

bool create_shell_link(const char* target, const char* link_file, const char* description, const char* arguments,
                       const char* icon) {
  OleInitialize(nullptr);
  bool saved = false;
  IShellLinkA* link;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    if (description) link->SetDescription(description);
    if (icon) link->SetIconLocation(icon, 0);
    if (arguments) link->SetArguments(arguments);
    char folder[kMaxName];
    copy_text_truncated(folder, target, sizeof folder);
    cut_name_part(folder);
    if (folder[0]) link->SetWorkingDirectory(folder);
    IPersistFile* file;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t wide[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, link_file, -1, wide, MAX_PATH) > 0) saved = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return saved;
}

void make_shortcut(char (*fields)[kScriptLineSize]) {
  if (fields[1][0] == 0) return;
  ShortcutRequest request;
  resolve_shortcut(fields, &request);
  char link[kMaxName];
  special_folder_path(request.folder_id, link);
  // Without the special folder the link would land in the root of the current drive.
  if (link[0] == 0) return;
  if (*last_char(link) != '\\' && !append_path(link, "\\")) return;
  if (fields[2][0] && !(append_path(link, fields[2]) && append_path(link, "\\"))) return;
  char refresh[kMaxName];
  copy_text_truncated(refresh, link, sizeof refresh);
  if (!append_path(link, request.name)) return;
  if (!has_extension(link, "lnk") && !append_path(link, ".lnk")) return;
  create_path(link, nullptr, true);
  create_shell_link(request.target, link, fields[3][0] ? fields[3] : nullptr,
                    request.arguments[0] ? request.arguments : nullptr, request.icon[0] ? request.icon : nullptr);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, refresh, nullptr);
}

void read_saved_path(char* path_in_out) {
  if (!script_settings.save_path) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  char name[kMaxName];
  saved_path_value_name(path_in_out, name);
  // At most 1,024 bytes; the stored value need not be terminated.
  char value[kMaxName + 1];
  DWORD type = 0, bytes = kMaxName;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    value[bytes < static_cast<DWORD>(kMaxName) ? bytes : kMaxName] = 0;
    if (value[0] != 0) copy_text_truncated(path_in_out, value, kMaxName);
  }
  RegCloseKey(key);
}

void write_saved_path(const char* destination) {
  // A TempMode folder is new on every run: there is nothing to propose next time.
  if (!script_settings.save_path || script_settings.script_path[0] == 0 || script_settings.temp_mode) return;
  // The destination is the current folder by now: its full path, so that the next run,
  // started from anywhere, proposes the same folder.
  char folder[kMaxName];
  uint32_t length = os::get_current_directory(kMaxName, folder);
  if (length == 0 || length >= static_cast<uint32_t>(kMaxName)) return;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  char name[kMaxName];
  saved_path_value_name(script_settings.script_path, name);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), static_cast<DWORD>(text_length(folder) + 1));
  RegCloseKey(key);
}
