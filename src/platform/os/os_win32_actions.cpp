// Private folders and started programs (Win32), for the installer's TempMode folder and
// the terminal front end's actions.
#include <windows.h>

#include "platform/os/os.h"

namespace os {
namespace {

bool is_nt() { return (GetVersion() & 0x80000000u) == 0; }

// Room for the access list of one entry with the largest possible user SID.
constexpr DWORD kAclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE;

// A UTF-16 path being walked: a name is appended for each level and cut off again.
struct TreePath {
  wchar_t text[kMaxName + 2];
  int length;
};

bool delete_wide_tree(TreePath* path) {
  DWORD attributes = GetFileAttributesW(path->text);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  SetFileAttributesW(path->text, FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path->text) != 0;
  bool ok = true;
  // A junction or a folder link is removed as such: its target's entries are never listed.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    int length = path->length;
    if (length + 2 >= kMaxName) return false;
    lstrcpyW(path->text + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path->text, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t* n = found.cFileName;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        int name_length = lstrlenW(n);
        if (length + 1 + name_length >= kMaxName) {
          ok = false;
          continue;
        }
        path->text[length] = '\\';
        lstrcpyW(path->text + length + 1, n);
        path->length = length + 1 + name_length;
        if (!delete_wide_tree(path)) ok = false;
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    path->text[length] = 0;
    path->length = length;
  }
  return RemoveDirectoryW(path->text) != 0 && ok;
}

// The command line of CreateProcess: each argument quoted when it holds a blank or a
// quote, with the backslashes before a quote doubled as the C runtime reads them back.
bool append_argument(char* line, size_t size, size_t* used, const char* argument) {
  bool quote = argument[0] == 0;
  for (const char* p = argument; *p; p++)
    if (*p == ' ' || *p == '\t' || *p == '"') quote = true;
  auto put = [&](char c) {
    if (*used + 1 >= size) return false;
    line[(*used)++] = c;
    return true;
  };
  if (*used > 0 && !put(' ')) return false;
  if (quote && !put('"')) return false;
  int backslashes = 0;
  for (const char* p = argument;; p++) {
    if (*p == '\\') {
      backslashes++;
      continue;
    }
    // Backslashes before a quote (the argument's own, or the closing one) are doubled.
    int copies = (*p == '"' || (*p == 0 && quote)) ? backslashes * 2 : backslashes;
    for (int i = 0; i < copies; i++)
      if (!put('\\')) return false;
    backslashes = 0;
    if (*p == 0) break;
    if (*p == '"' && !put('\\')) return false;
    if (!put(*p)) return false;
  }
  if (quote && !put('"')) return false;
  line[*used] = 0;
  return true;
}

}  // namespace

bool create_private_directory(const char* name) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  SECURITY_DESCRIPTOR descriptor;
  alignas(DWORD) BYTE acl_buffer[kAclSize];
  alignas(DWORD) BYTE user_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size;
    bool have_user = GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &size) != 0;
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
    ACL* acl = reinterpret_cast<ACL*>(acl_buffer);
    void* ace;
    if (have_user && InitializeAcl(acl, kAclSize, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) && GetAce(acl, 0, &ace) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
      // The entry is passed on to every file and folder created inside, and the list
      // takes nothing from the temporary folder's own list (the flags are set directly:
      // the calls that set them arrived only with Windows 2000).
      static_cast<ACE_HEADER*>(ace)->AceFlags |= OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
      descriptor.Control |= SE_DACL_PROTECTED;
      attributes.lpSecurityDescriptor = &descriptor;
    }
  }
  // CreateDirectory fails for any existing entry of the name, links and junctions included.
  return CreateDirectoryA(name, &attributes) != 0;
}

bool enter_private_directory(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return SetCurrentDirectoryA(name) != 0;
}

bool delete_private_tree(const char* name) {
  // Systems outside the NT family know no links.
  if (!is_nt()) return delete_tree(name);
  TreePath path;
  path.length = MultiByteToWideChar(CP_ACP, 0, name, -1, path.text, kMaxName) - 1;
  if (path.length <= 0) return false;
  return delete_wide_tree(&path);
}

bool start_process(const char* file, const char* const* arguments, Handle* process) {
  char line[32768];
  size_t used = 0;
  line[0] = 0;
  if (!append_argument(line, sizeof line, &used, file)) return false;
  for (const char* const* a = arguments; *a; a++)
    if (!append_argument(line, sizeof line, &used, *a)) return false;
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessA(file, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return false;
  CloseHandle(info.hThread);
  *process = reinterpret_cast<Handle>(info.hProcess);
  return true;
}

bool wait_process(Handle process, uint32_t milliseconds) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(process), milliseconds) != WAIT_TIMEOUT;
}

void close_process(Handle process) { CloseHandle(reinterpret_cast<HANDLE>(process)); }

bool is_executable_file(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool make_executable(const char* name) { return true; }

bool flush_file_buffers(Handle file) { return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0; }

void sleep_ms(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace os
