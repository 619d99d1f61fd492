#include "ui/win32/front_end.h"

#include "platform/runtime.h"

namespace {

// LoadLibraryExA flag: search the system folder only. Understood by systems that have
// AddDllDirectory (Windows 8, and Windows 7 and Vista with the loader update); older ones
// reject it, and the name gets the system folder's full path instead.
constexpr DWORD kSearchSystem32 = 0x00000800;

bool search_flags_supported() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

// Looked up at run time: SetDefaultDllDirectories comes with the same loader update as
// AddDllDirectory, SetDllDirectoryA with Windows XP SP1.
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryFn)(LPCSTR);

}  // namespace

void restrict_dll_search() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default) set_default(kSearchSystem32);
  // An empty DLL folder takes the current folder out of the standard search, where the
  // default search above is missing.
  auto set_dll_directory =
      reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (set_dll_directory) set_dll_directory("");
}

HMODULE load_system_library(const char* name) {
  // A module of that name that is already loaded is the one the loader chose for this
  // process (through its imports or its manifest); taking another reference to it
  // searches nothing.
  if (GetModuleHandleA(name)) return LoadLibraryA(name);
  if (search_flags_supported()) return LoadLibraryExA(name, nullptr, kSearchSystem32);
  char path[MAX_PATH + 32];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  if (path[length - 1] != '\\') path[length++] = '\\';
  copy_text_truncated(path + length, name, sizeof path - length);
  return LoadLibraryA(path);
}
