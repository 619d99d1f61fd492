// Security descriptors and process privileges (Win32).
#include <windows.h>

#include "platform/os/os.h"

namespace os {

// Reports that named streams and device names exist on this platform, enables a named privilege on
// the process token, and sets a file's security descriptor. Callers open the token, enable each
// privilege on it, then close it.
bool has_ntfs_data() { return true; }
bool has_device_names() { return true; }

// Returns null on failure; only adjustment rights are requested, so the token serves
// enable_token_privilege alone.
void* open_privilege_token() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return nullptr;
  return token;
}

bool enable_token_privilege(void* token, const char* privilege) {
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &privileges.Privileges[0].Luid)) return false;
  if (!AdjustTokenPrivileges(static_cast<HANDLE>(token), FALSE, &privileges, 0, nullptr, nullptr)) return false;
  // AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the account lacks it.
  return GetLastError() == 0;
}

void close_privilege_token(void* token) { CloseHandle(static_cast<HANDLE>(token)); }

bool set_file_security(const char* name, const wchar16* wide, uint32_t information, const void* descriptor) {
  PSECURITY_DESCRIPTOR sd = const_cast<void*>(descriptor);
  // A wide name, when given, takes precedence over the ANSI one.
  if (wide) return SetFileSecurityW(reinterpret_cast<const wchar_t*>(wide), information, sd) != 0;
  return SetFileSecurityA(name, information, sd) != 0;
}

}  // namespace os
