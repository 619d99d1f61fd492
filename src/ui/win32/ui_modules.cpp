/*
 * Loads and releases the Win32 modules the front end uses, and offers two shell helpers.
 * load_ui_modules keeps references to both rich edit libraries and the shell allocator in
 * front_end and registers the common control classes. free_ui_modules releases those and nulls the
 * fields, so a second call does nothing. browse_for_folder shows the folder picker.
 * enable_autocomplete looks up SHAutoComplete once and applies it to an edit window or to its
 * first edit child.
 */
#include "ui/win32/front_end.h"

#include <commctrl.h>
#include <shlobj.h>

#include "platform/nt_version.h"
#include "platform/runtime.h"
#include "platform/types.h"

namespace {

// InitCommonControlsEx with every class: the structure's size and the class flags.
struct CommonControlsInit {
  DWORD size;
  DWORD classes;
};
constexpr DWORD kAllControlClasses = 0x7FF;
typedef BOOL(WINAPI* InitCommonControlsExFn)(const CommonControlsInit*);

// SHBrowseForFolder flags: file-system folders only, the resizable new dialog style.
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
static_assert(kBrowseFlags == 0x41, "folder picker flags");

// SHAutoComplete, looked up once per run; only in a shlwapi.dll that is already loaded.
typedef HRESULT(WINAPI* ShAutoCompleteFn)(HWND, DWORD);
constexpr DWORD kAutoCompleteFileSystem = 0x10;
bool autocomplete_looked_up;
ShAutoCompleteFn autocomplete;

}  // namespace

void load_ui_modules() {
  front_end.rich_edit_1 = load_system_library("riched32.dll");
  front_end.rich_edit_2 = load_system_library("riched20.dll");
  InitCommonControls();
  HMODULE controls = load_system_library("COMCTL32.DLL");
  if (controls) {
    auto init_ex = reinterpret_cast<InitCommonControlsExFn>(
        reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
    if (init_ex) {
      // The size field comes first and must equal the structure's own size.
      CommonControlsInit init = {sizeof init, kAllControlClasses};
      init_ex(&init);
    }
    // Only this extra reference is dropped: the direct InitCommonControls call above keeps the
    // library loaded through the program's imports.
    FreeLibrary(controls);
  }
  // A failed call leaves the pointer null, so free_ui_modules skips the Release.
  if (FAILED(SHGetMalloc(&front_end.shell_malloc))) front_end.shell_malloc = nullptr;
}

void free_ui_modules() {
  if (front_end.rich_edit_1) FreeLibrary(front_end.rich_edit_1);
  if (front_end.rich_edit_2) FreeLibrary(front_end.rich_edit_2);
  front_end.rich_edit_1 = front_end.rich_edit_2 = nullptr;
  if (front_end.shell_malloc) front_end.shell_malloc->Release();
  front_end.shell_malloc = nullptr;
}

bool browse_for_folder(HWND owner, const char* title, char* path_out) {
  IMalloc* allocator;
  if (FAILED(SHGetMalloc(&allocator))) return false;
  char display_name[MAX_PATH];
  BROWSEINFOA info;
  fill_bytes(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = display_name;
  info.lpszTitle = title;
  info.ulFlags = kBrowseFlags;
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  bool ok = false;
  if (item) {
    // The shell writes at most MAX_PATH characters; path_out holds kMaxName.
    static_assert(MAX_PATH <= kMaxName, "folder picker result fits the name buffer");
    // False when the chosen item has no file-system path; the item list is freed with the same
    // allocator in either case.
    ok = SHGetPathFromIDListA(item, path_out) != FALSE;
    allocator->Free(item);
  }
  allocator->Release();
  return ok;
}

void enable_autocomplete(HWND window) {
  if (nt_major_version() < 5) return;
  // The lookup runs only once, even when it fails: a shlwapi.dll loaded later is never seen, and
  // every later call returns at the null test.
  if (!autocomplete_looked_up) {
    autocomplete_looked_up = true;
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      autocomplete = reinterpret_cast<ShAutoCompleteFn>(
          reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!autocomplete) return;
  char class_name[16];
  // A window that is not itself EDIT, or whose class name cannot be read, hands autocomplete to
  // its first EDIT child instead; class names longer than the buffer are truncated and so never
  // match.
  if (!GetClassNameA(window, class_name, sizeof class_name) || lstrcmpiA(class_name, "EDIT") != 0)
    window = FindWindowExA(window, nullptr, "EDIT", nullptr);
  if (window) autocomplete(window, kAutoCompleteFileSystem);
}
