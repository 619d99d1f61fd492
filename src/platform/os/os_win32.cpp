// The operating-system seam on Windows: each primitive is the Win32 call of the same shape.
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include "platform/os/os.h"

// The w() casts reinterpret wchar16 buffers as wchar_t, which holds only while both are two-byte
// units; a mismatch stops the build here instead of corrupting names at run time.
static_assert(sizeof(wchar_t) == sizeof(wchar16), "UTF-16 wide characters");
// to_ours, to_win and the SystemTime aggregate in file_time_to_system_time copy field by field, so
// the portable structs are expected to mirror FILETIME and SYSTEMTIME exactly.
static_assert(sizeof(os::FileTime) == sizeof(FILETIME), "FILETIME layout");
static_assert(sizeof(os::SystemTime) == sizeof(SYSTEMTIME), "SYSTEMTIME layout");

namespace os {
namespace {

// Test switches, set through os::test below: while pretend_non_nt is on, get_version reports
// kPlatformWin32Windows with major version 4 instead of asking the system.
bool pretend_non_nt;
// The number of coming write_file calls that fail with ERROR_DISK_FULL; each one decrements it.
int failing_writes;
// The bytes each failing write still writes before failing, capped at the size asked for.
uint32_t failing_write_partial;

// Handle is the portable opaque type; these casts hand the Win32 handle value through unchanged in
// both directions.
HANDLE h(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle from(HANDLE handle) { return reinterpret_cast<Handle>(handle); }
const wchar_t* w(const wchar16* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* w(wchar16* text) { return reinterpret_cast<wchar_t*>(text); }
FileTime to_ours(const FILETIME& time) { return FileTime{time.dwLowDateTime, time.dwHighDateTime}; }
FILETIME to_win(const FileTime& time) {
  FILETIME out;
  out.dwLowDateTime = time.low;
  out.dwHighDateTime = time.high;
  return out;
}
// An optional time argument: null stays null.
struct OptionalTime {
  FILETIME value;
  const FILETIME* pointer;
  // value is declared first, so it is built before pointer aims at it; a null time stays null, and
  // SetFileTime leaves that time as it is. Copying an OptionalTime would keep pointer at the
  // original's value, so each is used only where it is made.
  explicit OptionalTime(const FileTime* time) : value(time ? to_win(*time) : FILETIME()), pointer(time ? &value : nullptr) {}
};

template <typename Out, typename In>
void copy_find_common(Out* out, const In& in) {
  out->attributes = in.dwFileAttributes;
  out->creation_time = to_ours(in.ftCreationTime);
  out->access_time = to_ours(in.ftLastAccessTime);
  out->write_time = to_ours(in.ftLastWriteTime);
  out->size_high = in.nFileSizeHigh;
  out->size_low = in.nFileSizeLow;
}

void copy_find(FindDataA* out, const WIN32_FIND_DATAA& in) {
  copy_find_common(out, in);
  // Copies sizeof out->name bytes from the Win32 array, so the portable array must be no larger
  // than cFileName; the terminator comes along inside the copied bytes.
  CopyMemory(out->name, in.cFileName, sizeof out->name);
  CopyMemory(out->alternate_name, in.cAlternateFileName, sizeof out->alternate_name);
}

void copy_find(FindDataW* out, const WIN32_FIND_DATAW& in) {
  copy_find_common(out, in);
  CopyMemory(out->name, in.cFileName, sizeof out->name);
  CopyMemory(out->alternate_name, in.cAlternateFileName, sizeof out->alternate_name);
}

}  // namespace

Handle create_file(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                   uint32_t flags) {
  // No security attributes and no template file; on failure the caller gets INVALID_HANDLE_VALUE
  // with the system's last error.
  return from(CreateFileA(name, access, share, nullptr, disposition, flags, nullptr));
}

Handle create_file_w(const wchar16* name, uint32_t access, uint32_t share,
                     uint32_t disposition, uint32_t flags) {
  return from(CreateFileW(w(name), access, share, nullptr, disposition, flags, nullptr));
}

bool read_file(Handle file, void* buffer, uint32_t size, uint32_t* read) {
  DWORD n = 0;
  // n is reported even when ReadFile fails, so *read holds what the system counted.
  BOOL ok = ReadFile(h(file), buffer, size, &n, nullptr);
  *read = n;
  // A pipe whose writer has gone is the end of the data, as for a file.
  if (!ok && GetLastError() == ERROR_BROKEN_PIPE) {
    *read = 0;
    // E.g. reading a child's output after it exits gives true with 0 bytes, which callers take as
    // the end of the data.
    return true;
  }
  return ok != 0;
}

bool write_file(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  // E.g. after fail_next_writes(1, 100), a 4096-byte write writes 100 bytes, reports 100 written
  // and fails with ERROR_DISK_FULL; the next write goes through.
  if (failing_writes > 0) {
    failing_writes--;
    DWORD n = 0;
    uint32_t partial = failing_write_partial < size ? failing_write_partial : size;
    if (partial > 0) WriteFile(h(file), buffer, partial, &n, nullptr);
    *written = n;
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  DWORD n = 0;
  BOOL ok = WriteFile(h(file), buffer, size, &n, nullptr);
  *written = n;
  return ok != 0;
}

// SetFilePointer's shape: the result is the low 32 bits of the new position; with high null the
// move is a signed 32-bit one. INVALID_SET_FILE_POINTER may be a valid low part when high is
// given, so such callers check the last error too.
uint32_t set_file_pointer(Handle file, int32_t low, int32_t* high, uint32_t origin) {
  LONG high_part = high ? *high : 0;
  DWORD result = SetFilePointer(h(file), low, high ? &high_part : nullptr, origin);
  if (high) *high = high_part;
  return result;
}

bool set_end_of_file(Handle file) { return SetEndOfFile(h(file)) != 0; }
bool close_handle(Handle file) { return CloseHandle(h(file)) != 0; }
uint32_t get_file_type(Handle file) { return GetFileType(h(file)); }

bool set_file_time(Handle file, const FileTime* creation, const FileTime* access,
                   const FileTime* write) {
  // The local w shadows the helper w() for the rest of this function.
  OptionalTime c(creation), a(access), w(write);
  return SetFileTime(h(file), c.pointer, a.pointer, w.pointer) != 0;
}

bool get_file_time(Handle file, FileTime* creation, FileTime* access, FileTime* write) {
  // All three times are always fetched, so each output may be null independently.
  FILETIME c, a, w;
  if (!GetFileTime(h(file), &c, &a, &w)) return false;
  if (creation) *creation = to_ours(c);
  if (access) *access = to_ours(a);
  if (write) *write = to_ours(w);
  return true;
}

// The attributes go through the open handle where the system has the handle-based call
// (Vista on): the name is not opened a second time after the close. Older systems lack
// it, and the caller sets them by name after closing. The Unix mode has no place here.
namespace {
using SetInformationFn = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
// Looked up at the first use (plain variables: the stub runs no constructors).
SetInformationFn set_information;
// Tells "not looked up yet" from "looked up and absent", so the lookup runs once even where the
// call does not exist.
bool set_information_looked_up;
}  // namespace

// The last two parameters are not used on Windows.
bool set_open_file_attributes(Handle file, uint32_t attributes, bool, uint32_t) {
  // FILE_BASIC_INFO, and FileBasicInfo (0) of FILE_INFO_BY_HANDLE_CLASS.
  struct BasicInfo {
    LARGE_INTEGER creation, access, write, change;  // 0: unchanged
    DWORD attributes;
  };
  if (!set_information_looked_up) {
    set_information = reinterpret_cast<SetInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle")));
    set_information_looked_up = true;
  }
  if (!set_information) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // The zeroed times keep all four times unchanged; only the attributes are set.
  BasicInfo info = {};
  // As SetFileAttributes passes them: the settable bits, with "normal" so that 0 clears
  // them all instead of leaving them as they are.
  info.attributes = (attributes & 0x31A7) | FILE_ATTRIBUTE_NORMAL;
  // E.g. attributes 0x20 (archive) give 0xA0, and 0 gives 0x80 alone, which clears every settable
  // bit.
  return set_information(h(file), 0, &info, sizeof info) != 0;
}

// Every name is looked up by the system's own call here; there is no walk to save.
void keep_folder_open(bool) {}

// INVALID_FILE_ATTRIBUTES on failure, with the system's last error set.
uint32_t get_file_attributes(const char* name) { return GetFileAttributesA(name); }
uint32_t get_file_attributes_w(const wchar16* name) { return GetFileAttributesW(w(name)); }
bool set_file_attributes(const char* name, uint32_t attributes) {
  return SetFileAttributesA(name, attributes) != 0;
}
bool set_file_attributes_w(const wchar16* name, uint32_t attributes) {
  return SetFileAttributesW(w(name), attributes) != 0;
}
// Windows has no Unix permission bits; the attributes are all there is.
bool set_file_mode(const char*, uint32_t) {
  // ERROR_NOT_SUPPORTED lets callers tell a missing feature from a failed change.
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}
bool set_file_mode_w(const wchar16*, uint32_t) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}
bool delete_file(const char* name) { return DeleteFileA(name) != 0; }
bool delete_file_w(const wchar16* name) { return DeleteFileW(w(name)) != 0; }
bool create_directory(const char* name) { return CreateDirectoryA(name, nullptr) != 0; }
bool create_directory_w(const wchar16* name) { return CreateDirectoryW(w(name), nullptr) != 0; }
bool remove_directory(const char* name) { return RemoveDirectoryA(name) != 0; }
bool remove_directory_w(const wchar16* name) { return RemoveDirectoryW(w(name)) != 0; }

uint32_t get_full_path_name(const char* name, uint32_t buffer_size, char* buffer) {
  char* file_part = nullptr;
  // The file part is discarded. As with GetFullPathNameA, a result below buffer_size is the length
  // written without the terminator; a larger one is the size needed, terminator included.
  return GetFullPathNameA(name, buffer_size, buffer, &file_part);
}

bool move_file(const char* from_name, const char* to_name) { return MoveFileA(from_name, to_name) != 0; }
bool move_file_ex(const char* from_name, const char* to_name, uint32_t flags) {
  return MoveFileExA(from_name, to_name, flags) != 0;
}

bool delete_tree(const char* name) {
  // The shell takes a list of names, each terminated, the list ending with an empty name.
  int length = lstrlenA(name);
  // length + 2 holds the name, its terminator and the empty name closing the list;
  // HEAP_ZERO_MEMORY supplies both zeros, so only the name's bytes are copied. E.g. "a\b" (3)
  // takes 5 bytes.
  char* list = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length + 2));
  if (!list) return false;
  CopyMemory(list, name, length);
  SHFILEOPSTRUCTA operation;
  ZeroMemory(&operation, sizeof operation);
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  static_assert((FOF_SILENT | FOF_NOCONFIRMATION) == 0x14, "no progress window, no confirmation");
  // The operation can return 0 and still report that it aborted; both count as failure.
  bool ok = SHFileOperationA(&operation) == 0 && !operation.fAnyOperationsAborted;
  HeapFree(GetProcessHeap(), 0, list);
  return ok;
}

Handle find_first_file(const char* pattern, FindDataA* data) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  // On failure `data` is left as it was.
  if (search != INVALID_HANDLE_VALUE) copy_find(data, found);
  return from(search);
}

Handle find_first_file_w(const wchar16* pattern, FindDataW* data) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(w(pattern), &found);
  if (search != INVALID_HANDLE_VALUE) copy_find(data, found);
  return from(search);
}

bool find_next_file(Handle search, FindDataA* data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(h(search), &found)) return false;
  copy_find(data, found);
  return true;
}

bool find_next_file_w(Handle search, FindDataW* data) {
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(h(search), &found)) return false;
  copy_find(data, found);
  return true;
}

bool find_close(Handle search) { return FindClose(h(search)) != 0; }

uint32_t get_last_error() { return GetLastError(); }
void set_last_error(uint32_t code) { SetLastError(code); }

int multi_byte_to_wide(uint32_t code_page, const char* text, int length, wchar16* out,
                       int out_units) {
  // Flags 0 for the default conversion; a length of -1 counts the terminator in the result.
  return MultiByteToWideChar(code_page, 0, text, length, w(out), out_units);
}

int wide_to_multi_byte(uint32_t code_page, const wchar16* text, int length, char* out,
                       int out_bytes) {
  return WideCharToMultiByte(code_page, 0, w(text), length, out, out_bytes, nullptr, nullptr);
}

bool char_to_oem(const char* text, char* out, size_t out_size) {
  // Both code pages are single- or double-byte here: the output never outgrows the input.
  if (out_size == 0) return false;
  // When the whole text and its terminator fit, one call converts it.
  if (lstrlenA(text) < static_cast<int>(out_size)) return CharToOemA(text, out) != 0;
  // Otherwise out_size - 1 bytes are converted and the last byte terminates: out_size 4 and
  // "abcdef" give "abc".
  return CharToOemBuffA(text, out, static_cast<DWORD>(out_size - 1)) && ((out[out_size - 1] = 0), true);
}

bool oem_to_char(const char* text, char* out, size_t out_size) {
  if (out_size == 0) return false;
  if (lstrlenA(text) < static_cast<int>(out_size)) return OemToCharA(text, out) != 0;
  return OemToCharBuffA(text, out, static_cast<DWORD>(out_size - 1)) && ((out[out_size - 1] = 0), true);
}

uint32_t ansi_max_char_size() {
  CPINFO info;
  // 1 when the code page information cannot be read.
  if (!GetCPInfo(CP_ACP, &info)) return 1;
  return info.MaxCharSize;
}

bool is_dbcs_lead_byte(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

int compare_string(uint32_t flags, const char* a, int a_length, const char* b, int b_length) {
  // Returns 1, 2 or 3 for less, equal and greater, and 0 on failure, the same values the POSIX
  // side returns.
  return CompareStringA(LOCALE_USER_DEFAULT, flags, a, a_length, b, b_length);
}

uint8_t char_upper(uint8_t c) {
  // CharUpperA treats a pointer whose high word is zero as a single character and returns its
  // upper case in the low word, so the byte travels as a pointer value.
  return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c)))));
}

bool file_time_to_local(const FileTime* utc, FileTime* local) {
  FILETIME in = to_win(*utc), out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = to_ours(out);
  return true;
}
bool local_to_file_time(const FileTime* local, FileTime* utc) {
  FILETIME in = to_win(*local), out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = to_ours(out);
  return true;
}
bool file_time_to_system_time(const FileTime* time, SystemTime* out) {
  FILETIME in = to_win(*time);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&in, &st)) return false;
  *out = SystemTime{st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
  return true;
}
bool system_time_to_file_time(const SystemTime* time, FileTime* out) {
  SYSTEMTIME st;
  st.wYear = time->year;
  st.wMonth = time->month;
  st.wDayOfWeek = time->day_of_week;
  st.wDay = time->day;
  st.wHour = time->hour;
  st.wMinute = time->minute;
  st.wSecond = time->second;
  st.wMilliseconds = time->milliseconds;
  FILETIME result;
  if (!SystemTimeToFileTime(&st, &result)) return false;
  *out = to_ours(result);
  return true;
}
void get_system_time_as_file_time(FileTime* out) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  *out = to_ours(now);
}
uint32_t get_tick_count() { return GetTickCount(); }

void get_version(uint32_t* platform_id, uint32_t* major_version) {
  // The test switch answers before the system is asked.
  if (pretend_non_nt) {
    *platform_id = kPlatformWin32Windows;
    *major_version = 4;
    return;
  }
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&info);
#pragma GCC diagnostic pop
  *platform_id = info.dwPlatformId;
  *major_version = info.dwMajorVersion;
}

uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariableA(name, buffer, size);
}
bool set_environment_variable(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}
uint32_t expand_environment_strings(const char* text, char* out, uint32_t out_size) {
  // With no room nothing is written and 0 is returned.
  if (out_size == 0) return 0;
  out[0] = 0;
  // The size the expansion needs, then the expansion into a buffer of that size (one
  // more for the ANSI form, which counts a byte too few on some systems), cut to `out`.
  DWORD needed = ExpandEnvironmentStringsA(text, nullptr, 0);
  // A zero size means the expansion failed: the text is copied unexpanded and its own length
  // returned.
  if (needed == 0) {
    lstrcpynA(out, text, static_cast<int>(out_size));
    return static_cast<uint32_t>(lstrlenA(text));
  }
  char* whole = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, needed + 2));
  if (!whole) {
    lstrcpynA(out, text, static_cast<int>(out_size));
    return static_cast<uint32_t>(lstrlenA(text));
  }
  // If the second expansion fails, the raw text stands in, cut to the buffer.
  if (ExpandEnvironmentStringsA(text, whole, needed + 2) == 0) lstrcpynA(whole, text, static_cast<int>(needed + 2));
  // Terminates the buffer whatever either call left in it.
  whole[needed + 1] = 0;
  // The full length without terminator, which may exceed out_size - 1, so the caller sees the cut;
  // the POSIX side returns the same measure.
  uint32_t length = static_cast<uint32_t>(lstrlenA(whole));
  lstrcpynA(out, whole, static_cast<int>(out_size));
  HeapFree(GetProcessHeap(), 0, whole);
  return length;
}
uint32_t get_module_file_name(char* buffer, uint32_t size) {
  // A null module names the running executable.
  return GetModuleFileNameA(nullptr, buffer, size);
}
const char* get_command_line() { return GetCommandLineA(); }
uint32_t get_current_directory(uint32_t size, char* buffer) { return GetCurrentDirectoryA(size, buffer); }
bool set_current_directory(const char* path) { return SetCurrentDirectoryA(path) != 0; }
uint32_t get_temp_path(uint32_t size, char* buffer) { return GetTempPathA(size, buffer); }

int load_string(uint32_t id, char* buffer, int size) {
  if (size <= 0) return 0;
  int n = LoadStringA(GetModuleHandleA(nullptr), id, buffer, size);
  // A missing string (0) leaves an empty buffer rather than stale text.
  if (n <= 0) buffer[0] = 0;
  return n;
}

bool has_dialog_resource(const char* name) {
  return FindResourceA(GetModuleHandleA(nullptr), name, RT_DIALOG) != nullptr;
}

void exit_process(uint32_t code) { ExitProcess(code); }

void* heap_alloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
bool heap_free(void* block) { return HeapFree(GetProcessHeap(), 0, block) != 0; }
void* heap_realloc(void* block, size_t size) { return HeapReAlloc(GetProcessHeap(), 0, block, size); }
// Large pages need a privilege that installers do not hold: the heap serves.
void* heap_alloc_large(size_t size, bool zeroed) {
  // `zeroed` maps onto HEAP_ZERO_MEMORY; the heap block needs no size to free.
  return HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size);
}
void heap_free_large(void* block, size_t) {
  // The size is not needed by the heap; a null block is skipped.
  if (block) heap_free(block);
}

// --- Terminal -------------------------------------------------------------------------------

namespace {
// Volatile: the system calls the console handler on a thread of its own while set_break_handler
// may change this.
void (*volatile break_handler)();

BOOL WINAPI on_console_control(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // close, logoff: default
  // Read once, so a handler cleared between the check and the call is never called as null.
  void (*handler)() = break_handler;
  if (!handler) return FALSE;
  // TRUE stops the default handling, which would end the process.
  handler();
  return TRUE;
}

// _get_osfhandle gives an invalid handle for an fd that is not open, and GetConsoleMode then
// fails, so is_terminal answers false.
HANDLE console_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Text from one code page to another through UTF-16; copied unchanged when both agree, when
// there is no console (code page 0) or when the text does not convert.
void convert_code_page(UINT from, UINT to, const char* text, char* out, size_t out_size) {
  if (out_size == 0) return;
  // The size is clamped to fit the int the conversion calls take.
  int size = static_cast<int>(out_size < 0x7FFFFFFF ? out_size : 0x7FFFFFFF);
  // A text longer than 4096 units fails to convert (0 units) and is copied unchanged.
  wchar_t wide[4096];
  int units = 0;
  if (from != 0 && to != 0 && from != to) units = MultiByteToWideChar(from, 0, text, -1, wide, 4096);
  // A result that does not fit `out` makes WideCharToMultiByte return 0, and the unconverted text
  // is copied instead.
  if (units <= 0 || WideCharToMultiByte(to, 0, wide, -1, out, size, nullptr, nullptr) <= 0)
    lstrcpynA(out, text, size);
}
}  // namespace

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Older SDK headers lack this console mode flag.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool is_terminal(int fd) {
  DWORD mode;
  return GetConsoleMode(console_of(fd), &mode) != 0;
}

bool set_terminal_echo(int fd, bool on) {
  HANDLE console = console_of(fd);
  DWORD mode;
  if (!GetConsoleMode(console, &mode)) return false;
  mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  return SetConsoleMode(console, mode) != 0;
}

bool enable_terminal_colors(int fd) {
  HANDLE console = console_of(fd);
  DWORD mode;
  if (!GetConsoleMode(console, &mode)) return false;
  // Already on: the mode is not written again.
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The console device names reach the console even when the standard handles are redirected.
const char* terminal_device(bool output) { return output ? "CONOUT$" : "CONIN$"; }

void ansi_to_terminal(const char* text, char* out, size_t out_size) {
  convert_code_page(GetACP(), GetConsoleOutputCP(), text, out, out_size);
}

void terminal_to_ansi(const char* text, char* out, size_t out_size) {
  convert_code_page(GetConsoleCP(), GetACP(), text, out, out_size);
}

bool set_break_handler(void (*handler)()) {
  break_handler = handler;
  // A null handler removes on_console_control from the chain; any other adds it.
  return SetConsoleCtrlHandler(on_console_control, handler ? TRUE : FALSE) != 0;
}

namespace test {
// Windows converts with its real code page, so the switch is never available here.
bool set_double_byte_ansi(bool on) { return false; }
bool set_non_nt(bool on) {
  pretend_non_nt = on;
  return true;
}
// See write_file for how the count and the partial size are used.
bool fail_next_writes(int count, uint32_t partial) {
  failing_writes = count;
  failing_write_partial = partial;
  return true;
}
// The command line always comes from GetCommandLineA here.
void set_command_line(const char*) {}
}  // namespace test

}  // namespace os
