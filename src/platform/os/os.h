// The operating-system seam.
//
// Everything above this folder is portable and is written against the small, Win32-shaped
// set of primitives declared here. os_win32.cpp maps each one to the real Win32 call;
// os_posix.cpp provides the same semantics with POSIX calls, so that every algorithm can be
// run and tested on Linux:
//   - backslashes in names become slashes at the boundary;
//   - the ANSI code page is UTF-8 and the OEM code page is 437 (tests can switch the ANSI
//     code page to a synthetic double-byte code page to exercise the DBCS rules);
//   - the read-only attribute maps to the write permission bits;
//   - errno becomes the Win32 error code that the algorithms test;
//   - a symbolic link is an entry of its own (kAttrReparsePoint, never a folder): nothing
//     is written, replaced, deleted or changed through it, and a name below the current
//     folder (where the program extracts) never leads through one;
//   - as on Windows, a read-only folder does not stop changes inside it;
//   - local time follows the TZ rules of the C library.
//
// Values and flag bits are the Win32 ones, so the portable code can compare results with
// the numbers it stores in archives and reports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"

namespace os {

// An open file, a find search, or kInvalidHandle.
using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;

// Win32 FILETIME: 100-nanosecond intervals since 1601-01-01.
struct FileTime {
  uint32_t low;
  uint32_t high;
};

// Win32 SYSTEMTIME.
struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t day_of_week;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// Win32 WIN32_FIND_DATA, with names in ANSI or UTF-16 (MAX_PATH = 260, 8.3 name = 14).
struct FindDataA {
  uint32_t attributes;
  FileTime creation_time;
  FileTime access_time;
  FileTime write_time;
  uint32_t size_high;
  uint32_t size_low;
  char name[260];
  char alternate_name[14];
};
struct FindDataW {
  uint32_t attributes;
  FileTime creation_time;
  FileTime access_time;
  FileTime write_time;
  uint32_t size_high;
  uint32_t size_low;
  wchar16 name[260];
  wchar16 alternate_name[14];
};

// --- Constants (Win32 values) ----------------------------------------------------------

// Access rights, sharing, dispositions and flags of create_file.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kShareRead = 1;
constexpr uint32_t kShareWrite = 2;
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kFlagSequentialScan = 0x08000000u;
constexpr uint32_t kFlagBackupSemantics = 0x02000000u;

// Seek origins.
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;

// File types of get_file_type.
constexpr uint32_t kFileTypeUnknown = 0;
constexpr uint32_t kFileTypeDisk = 1;
constexpr uint32_t kFileTypeChar = 2;
constexpr uint32_t kFileTypePipe = 3;

// Attributes.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;  // a link (POSIX: a symbolic link)
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Error codes (GetLastError).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorIoDevice = 1117;

// Platform ids of get_version.
constexpr uint32_t kPlatformWin32Windows = 1;
constexpr uint32_t kPlatformWin32Nt = 2;

// Code pages.
constexpr uint32_t kCodePageAnsi = 0;  // CP_ACP
constexpr uint32_t kCodePageOem = 1;   // CP_OEMCP
constexpr uint32_t kCodePageUtf8 = 65001;

// move_file_ex flags.
constexpr uint32_t kMoveReplaceExisting = 1;
constexpr uint32_t kMoveDelayUntilReboot = 4;

// --- Files ---------------------------------------------------------------------------------

Handle create_file(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                   uint32_t flags);
Handle create_file_w(const wchar16* name, uint32_t access, uint32_t share,
                     uint32_t disposition, uint32_t flags);
bool read_file(Handle file, void* buffer, uint32_t size, uint32_t* read);
bool write_file(Handle file, const void* buffer, uint32_t size, uint32_t* written);
// SetFilePointer: returns the low half of the new position, kInvalidSetFilePointer with
// the last error set on failure. `high` may be null (then the offset is 32-bit signed).
uint32_t set_file_pointer(Handle file, int32_t low, int32_t* high, uint32_t origin);
bool set_end_of_file(Handle file);
bool close_handle(Handle file);
uint32_t get_file_type(Handle file);
bool set_file_time(Handle file, const FileTime* creation, const FileTime* access,
                   const FileTime* write);
bool get_file_time(Handle file, FileTime* creation, FileTime* access, FileTime* write);
// The attributes of an open file (as set_file_attributes would set them by its name) and,
// with `with_mode`, then its Unix permission bits (as set_file_mode; POSIX only). Windows
// before Vista cannot: false with ERROR_NOT_SUPPORTED, nothing changed, and the caller
// sets them by name after closing the file.
bool set_open_file_attributes(Handle file, uint32_t attributes, bool with_mode, uint32_t mode);
// While on, the folder that held the last name looked up below the current folder stays
// open, and the next name in the same folder is looked up from it instead of walking its
// path again. The extraction turns it on for its run: names come folder after folder.
// Changing the current folder, removing or renaming anything forgets the folder, and
// turning it off closes it. POSIX only: on Windows nothing changes.
void keep_folder_open(bool on);

// --- Names ---------------------------------------------------------------------------------

uint32_t get_file_attributes(const char* name);
uint32_t get_file_attributes_w(const wchar16* name);
bool set_file_attributes(const char* name, uint32_t attributes);
bool set_file_attributes_w(const wchar16* name, uint32_t attributes);
// The permission bits of a Unix host (owner, group and other read, write and execute; the
// set-user-id, set-group-id and sticky bits are never set), limited by the process's
// umask. POSIX only: on Windows false with ERROR_NOT_SUPPORTED, nothing changed.
bool set_file_mode(const char* name, uint32_t mode);
bool set_file_mode_w(const wchar16* name, uint32_t mode);
bool delete_file(const char* name);
bool delete_file_w(const wchar16* name);
bool create_directory(const char* name);
bool create_directory_w(const wchar16* name);
bool remove_directory(const char* name);
bool remove_directory_w(const wchar16* name);
// GetFullPathNameA: the length written (without terminator), the size needed (with
// terminator) when the buffer is too small, 0 on failure.
uint32_t get_full_path_name(const char* name, uint32_t buffer_size, char* buffer);
bool move_file(const char* from, const char* to);
// MoveFileExA; `to` may be null with kMoveDelayUntilReboot to delete at restart.
bool move_file_ex(const char* from, const char* to, uint32_t flags);

// The shell's delete operation on one name (SHFileOperationA, FO_DELETE, no progress window
// and no confirmation, flags 0x14): a folder with all its contents, or a file; read-only
// entries included. POSIX: a symbolic link is removed itself and never followed. True when
// everything was removed.
bool delete_tree(const char* name);

Handle find_first_file(const char* pattern, FindDataA* data);
Handle find_first_file_w(const wchar16* pattern, FindDataW* data);
bool find_next_file(Handle search, FindDataA* data);
bool find_next_file_w(Handle search, FindDataW* data);
bool find_close(Handle search);

uint32_t get_last_error();
void set_last_error(uint32_t code);

// --- Code pages and characters ----------------------------------------------------------

// MultiByteToWideChar / WideCharToMultiByte with flags 0. A length of -1 means "up to and
// including the terminator". Return the units/bytes written (or needed when the output
// size is 0), 0 on failure.
int multi_byte_to_wide(uint32_t code_page, const char* text, int length, wchar16* out,
                       int out_units);
int wide_to_multi_byte(uint32_t code_page, const wchar16* text, int length, char* out,
                       int out_bytes);
// CharToOemA / OemToCharA. The POSIX ANSI code page may need more bytes than the OEM one,
// so the output is bounded by `out_size` (always terminated when out_size > 0). The
// output may be the input.
bool char_to_oem(const char* text, char* out, size_t out_size);
bool oem_to_char(const char* text, char* out, size_t out_size);
// GetCPInfo(CP_ACP).MaxCharSize and IsDBCSLeadByte.
uint32_t ansi_max_char_size();
bool is_dbcs_lead_byte(uint8_t byte);
// CompareStringA(LOCALE_USER_DEFAULT, flags, a, a_length, b, b_length): 1, 2 or 3 for
// less, equal and greater; 0 on failure.
int compare_string(uint32_t flags, const char* a, int a_length, const char* b, int b_length);
constexpr uint32_t kNormIgnoreCase = 0x1;
constexpr uint32_t kSortStringSort = 0x1000;
// CharUpperA in its single-character form.
uint8_t char_upper(uint8_t c);

// --- Time ------------------------------------------------------------------------------

bool file_time_to_local(const FileTime* utc, FileTime* local);
bool local_to_file_time(const FileTime* local, FileTime* utc);
bool file_time_to_system_time(const FileTime* time, SystemTime* out);
bool system_time_to_file_time(const SystemTime* time, FileTime* out);
void get_system_time_as_file_time(FileTime* out);
uint32_t get_tick_count();

// --- Process -----------------------------------------------------------------------------

// GetVersionExA: platform id and major version.
void get_version(uint32_t* platform_id, uint32_t* major_version);
// GetEnvironmentVariableA: the length without terminator, or the size needed; 0 when unset.
uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size);
bool set_environment_variable(const char* name, const char* value);
// ExpandEnvironmentStringsA: every reference %NAME% to a variable that is set is replaced
// by its value; a reference to a variable that is not set, and a "%" without a partner,
// stay as written. `out` (out_size > 0) always receives a terminated text, cut to
// out_size - 1 characters. Returns the length of the whole expansion (without terminator),
// which is above out_size - 1 when the text was cut. On POSIX, names are matched exactly.
uint32_t expand_environment_strings(const char* text, char* out, uint32_t out_size);
// GetModuleFileNameA(null): the length written.
uint32_t get_module_file_name(char* buffer, uint32_t size);
// GetCommandLineA.
const char* get_command_line();
uint32_t get_current_directory(uint32_t size, char* buffer);
bool set_current_directory(const char* path);
uint32_t get_temp_path(uint32_t size, char* buffer);
// LoadStringA from the program's string table: the length copied, 0 when missing.
int load_string(uint32_t id, char* buffer, int size);
// Whether the program's resources hold a dialog template of that name (FindResourceA with
// RT_DIALOG); never on POSIX, which has no resources.
bool has_dialog_resource(const char* name);
[[noreturn]] void exit_process(uint32_t code);

// --- Heap ----------------------------------------------------------------------------------

void* heap_alloc(size_t size);
bool heap_free(void* block);
void* heap_realloc(void* block, size_t size);
// A large block that is read and written at random (the PPM model's memory, the LZ
// window), zeroed when asked. On Linux it is mapped on its own, aligned to 2 MiB and marked
// for transparent huge pages, which spares most of the address-translation misses of random
// access over MiBs; a fresh mapping is zero already, and its pages are only cleared when
// first touched. On Windows it comes from the process heap. heap_free_large takes the size
// asked for.
void* heap_alloc_large(size_t size, bool zeroed);
void heap_free_large(void* block, size_t size);

// --- Terminal (the console front end) ------------------------------------------------------

// Descriptors are those of the C runtime: 0 standard input, 1 standard output, 2 standard
// error, or fileno() of a stream.
// Whether the descriptor is an interactive terminal (on Windows a console; files, pipes
// and the NUL device are not).
bool is_terminal(int fd);
// Turns the echo of typed characters on or off; false when the descriptor is no terminal.
// While it is off, a signal that would end the process (POSIX: SIGTERM, SIGHUP, SIGQUIT,
// and SIGINT when no break handler is set) turns it back on before the process ends.
bool set_terminal_echo(int fd, bool on);
// Prepares a terminal for colour escape sequences (ESC [ ... m); false when it cannot show
// them (no terminal, or a console too old for them).
bool enable_terminal_colors(int fd);
// The device of the process's own terminal, for reading answers (output false) or
// writing questions (output true): "/dev/tty", or "CONIN$" and "CONOUT$".
const char* terminal_device(bool output);
// Text between the ANSI code page and the terminal's code page (on POSIX both are UTF-8 and
// the text is copied; on Windows the console's input and output code pages). `out` (of
// out_size > 0 bytes) is always terminated; an overlong result is cut.
void ansi_to_terminal(const char* text, char* out, size_t out_size);
void terminal_to_ansi(const char* text, char* out, size_t out_size);
// Calls `handler` when the user presses Ctrl-C (and Ctrl-Break on Windows) instead of
// ending the process; null restores the default. The handler runs inside a signal handler
// (POSIX) or on a thread of its own (Windows), so it may only store to plain variables.
// An interrupted read of the terminal ends (POSIX: the read fails with EINTR).
bool set_break_handler(void (*handler)());

// --- NTFS security data and named streams ----------------------------------------------

// Whether the file system calls reach named data streams ("name:stream") and security
// descriptors. POSIX: false; a colon there is an ordinary name character.
bool has_ntfs_data();
// Whether names such as CON, NUL or LPT1 (with any extension, in any folder) open a device
// instead of a file. POSIX: false; they are ordinary names there.
bool has_device_names();
// OpenProcessToken with TOKEN_ADJUST_PRIVILEGES; null on failure.
void* open_privilege_token();
// LookupPrivilegeValueA and AdjustTokenPrivileges with SE_PRIVILEGE_ENABLED; true only when
// both succeed and the privilege was actually assigned (GetLastError is 0 afterwards).
bool enable_token_privilege(void* token, const char* privilege);
void close_privilege_token(void* token);
// SetFileSecurityW with `wide` when given, else SetFileSecurityA with `name`; `descriptor`
// is a self-relative security descriptor.
bool set_file_security(const char* name, const wchar16* wide, uint32_t information, const void* descriptor);

// --- Private folders and programs (the installer's actions) -------------------------------
// os_posix_actions.cpp and os_win32_actions.cpp.

// Creates the folder `name` for this user alone. Fails, with kErrorAlreadyExists, when the
// name exists in any form: folder, file or link (a link to nothing included). POSIX: mode
// 0700. Windows: a protected access list that grants this user alone full access, passed
// on to everything created inside; a plain folder where the system has no file security.
bool create_private_directory(const char* name);
// Makes the folder `name` current, refusing (kErrorAccessDenied) a link or a reparse point
// in its place. POSIX also refuses a folder that another user owns or that others may use.
bool enter_private_directory(const char* name);
// Removes `name` with everything in it. Links and reparse points, inside or at `name`
// itself, are removed as links and never followed.
bool delete_private_tree(const char* name);

// Starts the program `file` in the current folder, with this process's environment, as
// argv `file` followed by `arguments` (a list that ends with null); no shell reads them.
// *process receives the handle for wait_process and close_process.
bool start_process(const char* file, const char* const* arguments, Handle* process);
// True when the process has ended, waiting at most `milliseconds` for it.
bool wait_process(Handle process, uint32_t milliseconds);
void close_process(Handle process);
// A file (not a folder) this user may start as a program: POSIX by its execute permission;
// on Windows any existing file, whose type the shell decides.
bool is_executable_file(const char* name);
// Adds the execute permission wherever the file has read permission, within the umask
// (chmod +x). Windows has no such permission: nothing to do.
bool make_executable(const char* name);
// FlushFileBuffers: the file's data is on the disk before the call returns.
bool flush_file_buffers(Handle file);
void sleep_ms(uint32_t milliseconds);

// --- Switches for tests (each returns whether this platform supports it) ------------------

namespace test {
// Switch the ANSI code page between UTF-8 (false) and a synthetic double-byte code page
// (true) whose lead bytes are 0x81-0x9F and 0xE0-0xFC; a lead byte and any following byte
// form one character. POSIX only (Windows keeps its real ANSI code page).
bool set_double_byte_ansi(bool on);
// Pretend to be a Windows version outside the NT family (platform id 1, major 4), so that
// the ANSI paths of the algorithms run. Supported on both platforms.
bool set_non_nt(bool on);
// Make the next `count` file writes fail with a full disk (0 restores normal writes); when
// `partial` is non-zero, each failing write first writes that many bytes. Both platforms.
bool fail_next_writes(int count, uint32_t partial);
// Set the command line returned by get_command_line (POSIX: built from argv by the entry).
void set_command_line(const char* command_line);
// POSIX only: whether names below the current folder are walked by the kernel in one call
// where it can refuse links itself (true, the default) or folder by folder (false, as
// where the kernel cannot), so that tests cover both ways.
void set_kernel_walk(bool on);
// POSIX only: the umask is read again at its next use (it is read once per process).
void reread_umask();
}  // namespace test

}  // namespace os
