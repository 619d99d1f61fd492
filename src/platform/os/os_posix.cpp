// The operating-system seam on POSIX: Win32 semantics from POSIX calls.
//
// Names cross this boundary in the Windows form: the portable code uses backslashes, and
// every name handed in is converted to slashes here; every name handed out (current
// folder, module path, full paths) comes back with backslashes. The ANSI code page is
// UTF-8 (or, for tests, a synthetic double-byte code page), the OEM code page is 437.

// 64-bit file offsets, inode numbers and directory positions on 32-bit builds too: without
// them readdir fails (EOVERFLOW) on file systems with 64-bit directory cookies, and files
// past 2 GiB cannot be sought. Must precede every system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/os/os.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <algorithm>
#include "platform/os/os_posix_internal.h"

namespace os {
namespace posix {

// --- Process-wide state ---------------------------------------------------------------

thread_local uint32_t last_error;
bool double_byte_ansi;

uint32_t error_from_errno(int e) {
  switch (e) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EBADF: return kErrorInvalidHandle;
    case EINVAL: return kErrorInvalidParameter;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EROFS: return kErrorWriteProtect;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EPIPE: return kErrorBrokenPipe;
    case ESPIPE: return kErrorInvalidParameter;
    case EILSEQ: return kErrorInvalidName;
    case ELOOP: return kErrorAccessDenied;  // a link that O_NOFOLLOW refused
    default: return kErrorIoDevice;
  }
}

bool fail_errno() {
  last_error = error_from_errno(errno);
  return false;
}

bool fail_with(uint32_t code) {
  last_error = code;
  return false;
}

bool succeed() {
  last_error = kErrorSuccess;
  return true;
}

}  // namespace posix

using namespace posix;

namespace {

bool pretend_non_nt;
int failing_writes;
uint32_t failing_write_partial;
std::string* command_line_text;

// --- Names --------------------------------------------------------------------------

// A name from the portable code to the file system: backslashes become slashes (in the
// double-byte test code page, trail bytes are left alone).
std::string native_name(const char* name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); i++) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (double_byte_ansi && dbcs_lead(b) && i + 1 < out.size()) {
      i++;
      continue;
    }
    if (b == '\\') out[i] = '/';
  }
  return out;
}

std::string native_name_w(const wchar16* name) {
  std::string utf8 = encode_code_page(kCodePageUtf8, name, -1);
  utf8.pop_back();  // the terminator
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return utf8;
}

// A name from the file system to the portable code: slashes become backslashes.
void portable_name(std::string& name) {
  for (char& c : name)
    if (c == '/') c = '\\';
}

uint32_t copy_out(const std::string& text, char* buffer, uint32_t size) {
  if (text.size() + 1 > size) return static_cast<uint32_t>(text.size() + 1);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<uint32_t>(text.size());
}

// The parent of a missing name decides between "file" and "path" not found.
uint32_t not_found_error(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return kErrorFileNotFound;
  struct stat st;
  std::string parent = path.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  return kErrorFileNotFound;
}

bool fail_path(const std::string& path) {
  int e = errno;
  if (e == ENOENT) return fail_with(not_found_error(path));
  return fail_with(error_from_errno(e));
}

// The process's umask, read once: nothing in the program changes it (tests that do say so
// through os::test::reread_umask). Reading it takes two calls, since it is only read by
// setting it.
mode_t umask_value;
bool umask_known = false;

mode_t current_umask() {
  if (!umask_known) {
    umask_value = umask(0);
    umask(umask_value);
    umask_known = true;
  }
  return umask_value;
}

mode_t writable_bits() {
  mode_t bits = 0222 & ~current_umask();
  return bits ? bits : 0200;
}

bool is_read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// The descriptor of the last file that open_native created where nothing stood (an
// exclusive create): a regular file, so get_file_type need not ask. Forgotten when it is
// closed or its number comes back from another open.
int created_file_fd = -1;

// A symbolic link is reported as itself, never as what it leads to; it has no permissions
// of its own, so it is never read-only.
uint32_t attributes_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return kAttrArchive | kAttrReparsePoint;
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (is_read_only(st)) attributes |= kAttrReadOnly;
  return attributes;
}

// A failed *at call on the last element of a resolved name: its folder exists, so a
// missing entry is a missing file.
bool fail_at() {
  if (errno == ENOENT) return fail_with(kErrorFileNotFound);
  return fail_errno();
}

// --- Find searches ----------------------------------------------------------------------

struct FindEntry {
  std::string name;  // UTF-8 (or raw bytes)
  struct stat st;
};

struct FindSearch {
  std::vector<FindEntry> entries;
  size_t next = 0;
};

uint32_t upper_ascii(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// The wildcard rules of the system's own directory search, over UTF-16 units with ASCII
// letter case ignored:
//   - "*" takes any run of characters; before a dot of the mask it stops at the last dot
//     of the name, so "*." finds the names without an extension and "*.txt" looks at the
//     last extension;
//   - "?" takes one character, or nothing at the end of the name;
//   - a dot of the mask also matches the end of the name ("abc.*" finds abc);
//   - "*.*" at the end of the mask takes the rest of the name, dots or not.
// The walk keeps one way back, to the last asterisk, whose reach grows by one character
// per failure: every mask position meets every name position at most once, so the time
// is bounded by their product, never exponential. Going back to an earlier asterisk would
// find nothing more: the later one can take everything the earlier one would have taken.
bool find_mask_matches(const std::u16string& mask, const std::u16string& name) {
  const size_t none = std::u16string::npos;
  size_t last_dot = name.rfind(u'.');
  size_t m = 0, n = 0;
  size_t star = none;  // the mask position after the last asterisk
  size_t star_name = 0, star_limit = 0;  // where that asterisk ends now, and at most
  for (;;) {
    if (m < mask.size() && mask[m] == u'*') {
      if (mask.compare(m, none, u"*.*") == 0) return true;
      star = ++m;
      star_name = n;
      star_limit = m < mask.size() && mask[m] == u'.' && last_dot != none && last_dot >= n ? last_dot : name.size();
      continue;
    }
    if (n < name.size()) {
      if (m < mask.size() && (mask[m] == u'?' || upper_ascii(mask[m]) == upper_ascii(name[n]))) {
        m++, n++;
        continue;
      }
    } else {
      if (m == mask.size()) return true;
      if (mask[m] == u'?' || mask[m] == u'.') {
        m++;
        continue;
      }
    }
    if (star == none || star_name >= star_limit) return false;
    m = star;
    n = ++star_name;
  }
}

Handle start_search(const std::string& pattern) {
  if (pattern.empty() || pattern.back() == '/') {
    fail_with(kErrorFileNotFound);
    return kInvalidHandle;
  }
  NameAt at;
  if (!at.resolve(pattern)) return kInvalidHandle;
  std::string mask = at.last();
  auto* search = new FindSearch;
  if (mask.find_first_of("*?") == std::string::npos) {
    FindEntry entry;
    entry.name = mask;
    if (fstatat(at.folder(), mask.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail_at();
      delete search;
      return kInvalidHandle;
    }
    search->entries.push_back(entry);
  } else {
    int fd = openat(at.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      int e = errno;
      if (fd >= 0) close(fd);
      fail_with(e == ENOENT || e == ENOTDIR ? kErrorPathNotFound : error_from_errno(e));
      delete search;
      return kInvalidHandle;
    }
    std::u16string wide_mask = decode_code_page(kCodePageUtf8, mask.c_str(), -1);
    wide_mask.pop_back();  // the terminator
    while (struct dirent* d = readdir(dir)) {
      std::u16string wide_name = decode_code_page(kCodePageUtf8, d->d_name, -1);
      wide_name.pop_back();
      if (!find_mask_matches(wide_mask, wide_name)) continue;
      FindEntry entry;
      entry.name = d->d_name;
      if (fstatat(dirfd(dir), d->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      search->entries.push_back(entry);
    }
    closedir(dir);
    // Directory order is the file system's; sort by name so that every run lists alike.
    std::sort(search->entries.begin(), search->entries.end(),
              [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
    if (search->entries.empty()) {
      fail_with(kErrorFileNotFound);
      delete search;
      return kInvalidHandle;
    }
  }
  succeed();
  return reinterpret_cast<Handle>(search);
}

template <typename Data>
void fill_common(const FindEntry& entry, Data* data) {
  data->attributes = attributes_of(entry.st);
  data->creation_time = to_file_time(entry.st.st_mtim);
  data->access_time = to_file_time(entry.st.st_atim);
  data->write_time = to_file_time(entry.st.st_mtim);
  uint64_t size = S_ISREG(entry.st.st_mode) ? static_cast<uint64_t>(entry.st.st_size) : 0;
  data->size_high = static_cast<uint32_t>(size >> 32);
  data->size_low = static_cast<uint32_t>(size);
}

void fill(const FindEntry& entry, FindDataA* data) {
  fill_common(entry, data);
  snprintf(data->name, sizeof data->name, "%s", entry.name.c_str());
  data->alternate_name[0] = 0;
}

void fill(const FindEntry& entry, FindDataW* data) {
  fill_common(entry, data);
  std::u16string wide = decode_code_page(kCodePageUtf8, entry.name.c_str(), -1);
  size_t n = std::min(wide.size(), sizeof data->name / sizeof data->name[0]);
  memcpy(data->name, wide.data(), n * sizeof(char16_t));
  data->name[n - 1] = 0;
  data->alternate_name[0] = 0;
}

template <typename Data>
bool next_entry(Handle search_handle, Data* data) {
  auto* search = reinterpret_cast<FindSearch*>(search_handle);
  if (!search || search_handle == kInvalidHandle) return fail_with(kErrorInvalidHandle);
  if (search->next >= search->entries.size()) return fail_with(kErrorNoMoreFiles);
  fill(search->entries[search->next++], data);
  return succeed();
}

// --- Files -------------------------------------------------------------------------------

Handle open_native(const std::string& path, uint32_t access, uint32_t disposition, uint32_t flags) {
  if (disposition == kCreateNew && !path.empty() && path[0] != '/' && path.back() != '/') {
    // A new file below the current folder, the common case of an extraction: one call
    // that creates it only where nothing stands and that enters no link on the way.
    int mode = ((access & kGenericRead) ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open_without_links(AT_FDCWD, path.c_str(), mode, 0666);
    if (fd >= 0) {
      created_file_fd = fd;
      succeed();
      return fd;
    }
    // A folder on the way missing or no folder (a link there counts as none). Every other
    // outcome, an existing entry included, gets the full answer below.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      fail_with(kErrorPathNotFound);
      return kInvalidHandle;
    }
  }
  NameAt at;
  if (!at.resolve(path)) return kInvalidHandle;
  bool writing = (access & kGenericWrite) != 0;
  bool creating = disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
  // Only reading what is there follows a link at the end of the name: that writes nothing
  // anywhere.
  bool follow = !writing && !creating;
  struct stat st;
  bool exists = fstatat(at.folder(), at.last(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics, and only to set their times.
    if (!(flags & kFlagBackupSemantics) || disposition != kOpenExisting) {
      fail_with(kErrorAccessDenied);
      return kInvalidHandle;
    }
    int fd = openat(at.folder(), at.last(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      fail_at();
      return kInvalidHandle;
    }
    if (fd == created_file_fd) created_file_fd = -1;
    succeed();
    return fd;
  }
  if (exists && !follow && !S_ISREG(st.st_mode)) {
    // A link (or a pipe, socket or device) where a file is to be written. Writing through
    // it would write somewhere else, or wait for a reader: replacing the name replaces the
    // entry itself, as on Windows; anything else is refused.
    if (disposition == kCreateNew) {
      fail_with(kErrorFileExists);
      return kInvalidHandle;
    }
    if (disposition != kCreateAlways) {
      fail_with(kErrorAccessDenied);
      return kInvalidHandle;
    }
    if (in_writable_folder(at.folder(), [&] { return unlinkat(at.folder(), at.last(), 0); }) != 0) {
      fail_at();
      return kInvalidHandle;
    }
    exists = false;
  }
  // The read-only attribute refuses writing and replacing, also for the superuser.
  if (exists && is_read_only(st) && writing) {
    fail_with(kErrorAccessDenied);
    return kInvalidHandle;
  }
  int mode = writing ? ((access & kGenericRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case kCreateNew: mode |= O_CREAT | O_EXCL; break;
    case kCreateAlways: mode |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: mode |= O_CREAT; break;
    default: break;
  }
  // A link planted after the look above fails the open instead of being written through.
  if (!follow) mode |= O_NOFOLLOW;
  auto open_it = [&] { return openat(at.folder(), at.last(), mode | O_CLOEXEC, 0666); };
  int fd = (mode & O_CREAT) ? in_writable_folder(at.folder(), open_it) : open_it();
  if (fd < 0) {
    if (errno == EEXIST) {
      fail_with(kErrorFileExists);
    } else {
      fail_at();
    }
    return kInvalidHandle;
  }
  if ((mode & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    created_file_fd = fd;
  else if (fd == created_file_fd)
    created_file_fd = -1;
  succeed();
  return fd;
}

int fd_of(Handle h) { return static_cast<int>(h); }

}  // namespace


// === Files ==================================================================================

Handle create_file(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                   uint32_t flags) {
  return open_native(native_name(name), access, disposition, flags);
}

Handle create_file_w(const wchar16* name, uint32_t access, uint32_t share,
                     uint32_t disposition, uint32_t flags) {
  return open_native(native_name_w(name), access, disposition, flags);
}

bool read_file(Handle file, void* buffer, uint32_t size, uint32_t* read_count) {
  *read_count = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*read_count < size) {
    ssize_t n = ::read(fd_of(file), out + *read_count, size - *read_count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (*read_count > 0) break;
      return fail_errno();
    }
    if (n == 0) break;
    *read_count += static_cast<uint32_t>(n);
    if (*read_count == size) break;
    // A short read. Like ReadFile, a pipe or terminal returns what is there instead of
    // waiting to fill; only a disk file is read on (its next read tells the end).
    struct stat st;
    if (fstat(fd_of(file), &st) == 0 && !S_ISREG(st.st_mode)) break;
  }
  return succeed();
}

bool write_file(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  *written = 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (failing_writes > 0) {
    failing_writes--;
    uint32_t partial = std::min(failing_write_partial, size);
    if (partial > 0) {
      ssize_t n = ::write(fd_of(file), in, partial);
      if (n > 0) *written = static_cast<uint32_t>(n);
    }
    return fail_with(kErrorDiskFull);
  }
  while (*written < size) {
    ssize_t n = ::write(fd_of(file), in + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    *written += static_cast<uint32_t>(n);
  }
  return succeed();
}

uint32_t set_file_pointer(Handle file, int32_t low, int32_t* high, uint32_t origin) {
  int64_t offset = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                               static_cast<uint32_t>(low))
                        : low;
  int whence = origin == kFileBegin ? SEEK_SET : origin == kFileCurrent ? SEEK_CUR : SEEK_END;
  int64_t base = 0;
  if (whence != SEEK_SET) {
    if (whence == SEEK_CUR) {
      base = lseek(fd_of(file), 0, SEEK_CUR);
    } else {
      struct stat st;
      base = fstat(fd_of(file), &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) {
      fail_errno();
      return kInvalidSetFilePointer;
    }
  }
  if (base + offset < 0) {
    fail_with(kErrorNegativeSeek);
    return kInvalidSetFilePointer;
  }
  off_t result = lseek(fd_of(file), static_cast<off_t>(base + offset), SEEK_SET);
  if (result < 0) {
    fail_errno();
    return kInvalidSetFilePointer;
  }
  uint64_t position = static_cast<uint64_t>(result);
  if (high) *high = static_cast<int32_t>(position >> 32);
  // A valid position whose low half looks like the failure value is told apart by the
  // cleared last error, as on Windows.
  succeed();
  return static_cast<uint32_t>(position);
}

bool set_end_of_file(Handle file) {
  off_t position = lseek(fd_of(file), 0, SEEK_CUR);
  if (position < 0 || ftruncate(fd_of(file), position) != 0) return fail_errno();
  return succeed();
}

bool close_handle(Handle file) {
  if (file == created_file_fd) created_file_fd = -1;
  if (file == kInvalidHandle || ::close(fd_of(file)) != 0) {
    if (file == kInvalidHandle) return fail_with(kErrorInvalidHandle);
    return fail_errno();
  }
  return succeed();
}

uint32_t get_file_type(Handle file) {
  if (file == created_file_fd) {
    succeed();
    return kFileTypeDisk;
  }
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) {
    fail_errno();
    return kFileTypeUnknown;
  }
  succeed();
  if (S_ISCHR(st.st_mode)) return kFileTypeChar;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kFileTypePipe;
  return kFileTypeDisk;
}

bool set_file_time(Handle file, const FileTime* creation, const FileTime* access,
                   const FileTime* write) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = times[1].tv_sec = 0;
  // As on Windows, a zero time leaves that time unchanged.
  if (access && (access->low | access->high) != 0) times[0] = from_file_time(*access);
  if (write && (write->low | write->high) != 0) times[1] = from_file_time(*write);
  if (futimens(fd_of(file), times) != 0) return fail_errno();
  return succeed();
}

bool get_file_time(Handle file, FileTime* creation, FileTime* access, FileTime* write) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return fail_errno();
  if (creation) *creation = to_file_time(st.st_mtim);
  if (access) *access = to_file_time(st.st_atim);
  if (write) *write = to_file_time(st.st_mtim);
  return succeed();
}

bool set_open_file_attributes(Handle file, uint32_t attributes, bool with_mode, uint32_t unix_mode) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return fail_errno();
  if (!S_ISREG(st.st_mode)) return fail_with(kErrorNotSupported);
  mode_t old_mode = st.st_mode & 07777;
  mode_t mode = old_mode;
  if (attributes & kAttrReadOnly)
    mode &= ~static_cast<mode_t>(0222);
  else if (is_read_only(st))
    mode |= writable_bits();
  if (with_mode) mode = static_cast<mode_t>(unix_mode) & 0777 & ~current_umask();
  if (mode != old_mode && fchmod(fd_of(file), mode) != 0) return fail_errno();
  return succeed();
}

// === Names ==================================================================================

namespace {
uint32_t attributes_native(const std::string& path) {
  NameAt at;
  struct stat st;
  if (!at.resolve(path)) return kInvalidFileAttributes;
  if (fstatat(at.folder(), at.last(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_at();
    return kInvalidFileAttributes;
  }
  succeed();
  return attributes_of(st);
}

// chmod without following a link at the end of the name. The C library does it through
// /proc; where that is missing, an open descriptor of the entry serves.
bool change_mode_at(const NameAt& at, mode_t mode) {
  if (fchmodat(at.folder(), at.last(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOTSUP && errno != ENOSYS) return false;
  int fd = openat(at.folder(), at.last(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) errno = EOPNOTSUPP;
    return false;
  }
  int result = fchmod(fd, mode);
  int e = errno;
  close(fd);
  errno = e;
  return result == 0;
}

bool set_attributes_native(const std::string& path, uint32_t attributes) {
  NameAt at;
  struct stat st;
  if (!at.resolve(path)) return false;
  if (fstatat(at.folder(), at.last(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_at();
  // A link has no attributes of its own here, and what it leads to is not changed.
  if (S_ISLNK(st.st_mode)) return succeed();
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly)
    mode &= ~static_cast<mode_t>(0222);
  else if (is_read_only(st))
    mode |= writable_bits();
  if (mode != (st.st_mode & 07777) && !change_mode_at(at, mode)) return fail_errno();
  return succeed();
}

bool set_mode_native(const std::string& path, uint32_t unix_mode) {
  NameAt at;
  struct stat st;
  if (!at.resolve(path)) return false;
  if (fstatat(at.folder(), at.last(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_at();
  if (S_ISLNK(st.st_mode)) return succeed();
  mode_t mode = static_cast<mode_t>(unix_mode) & 0777 & ~current_umask();
  if (mode != (st.st_mode & 07777) && !change_mode_at(at, mode)) return fail_errno();
  return succeed();
}

bool delete_native(const std::string& path) {
  NameAt at;
  struct stat st;
  if (!at.resolve(path)) return false;
  if (fstatat(at.folder(), at.last(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_at();
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && is_read_only(st))) return fail_with(kErrorAccessDenied);
  if (in_writable_folder(at.folder(), [&] { return unlinkat(at.folder(), at.last(), 0); }) != 0) return fail_at();
  return succeed();
}

bool create_directory_native(const std::string& path) {
  NameAt at;
  if (!at.resolve(path)) return false;
  if (in_writable_folder(at.folder(), [&] { return mkdirat(at.folder(), at.last(), 0777); }) != 0) {
    if (errno == ENOENT) return fail_with(kErrorPathNotFound);
    return fail_errno();
  }
  return succeed();
}

bool remove_directory_native(const std::string& path) {
  NameAt at;
  if (!at.resolve(path)) return false;
  int removed = in_writable_folder(at.folder(), [&] { return unlinkat(at.folder(), at.last(), AT_REMOVEDIR); });
  forget_kept_folder();
  if (removed != 0) return fail_at();
  return succeed();
}
}  // namespace

uint32_t get_file_attributes(const char* name) { return attributes_native(native_name(name)); }
uint32_t get_file_attributes_w(const wchar16* name) { return attributes_native(native_name_w(name)); }
bool set_file_attributes(const char* name, uint32_t attributes) {
  return set_attributes_native(native_name(name), attributes);
}
bool set_file_attributes_w(const wchar16* name, uint32_t attributes) {
  return set_attributes_native(native_name_w(name), attributes);
}
bool set_file_mode(const char* name, uint32_t mode) { return set_mode_native(native_name(name), mode); }
bool set_file_mode_w(const wchar16* name, uint32_t mode) { return set_mode_native(native_name_w(name), mode); }
bool delete_file(const char* name) { return delete_native(native_name(name)); }
bool delete_file_w(const wchar16* name) { return delete_native(native_name_w(name)); }
bool create_directory(const char* name) { return create_directory_native(native_name(name)); }
bool create_directory_w(const wchar16* name) { return create_directory_native(native_name_w(name)); }
bool remove_directory(const char* name) { return remove_directory_native(native_name(name)); }
bool remove_directory_w(const wchar16* name) { return remove_directory_native(native_name_w(name)); }

uint32_t get_full_path_name(const char* name, uint32_t buffer_size, char* buffer) {
  std::string path = native_name(name);
  if (path.empty()) {
    fail_with(kErrorInvalidName);
    return 0;
  }
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      fail_errno();
      return 0;
    }
    path = std::string(cwd) + "/" + path;
  }
  // Resolve "." and ".." by name, as the system call does, without touching the disk.
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  if (full.empty() || (path.size() > 1 && path.back() == '/')) full += "/";
  portable_name(full);
  succeed();
  return copy_out(full, buffer, buffer_size);
}

namespace posix {
std::string native_file_name(const char* name) { return native_name(name); }
}  // namespace posix

bool move_file(const char* from, const char* to) {
  NameAt a, b;
  if (!a.resolve(native_name(from)) || !b.resolve(native_name(to))) return false;
  struct stat st;
  if (fstatat(b.folder(), b.last(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail_with(kErrorAlreadyExists);
  int moved = renameat(a.folder(), a.last(), b.folder(), b.last());
  forget_kept_folder();
  if (moved != 0) return fail_at();
  return succeed();
}

bool move_file_ex(const char* from, const char* to, uint32_t flags) {
  if (flags & kMoveDelayUntilReboot) {
    // There is no restart-time rename here: report it as unsupported.
    return fail_with(kErrorNotSupported);
  }
  if (!to) return fail_with(kErrorInvalidParameter);
  if (!(flags & kMoveReplaceExisting)) return move_file(from, to);
  // rename replaces a link at the destination itself, never what it leads to.
  NameAt a, b;
  if (!a.resolve(native_name(from)) || !b.resolve(native_name(to))) return false;
  int moved = renameat(a.folder(), a.last(), b.folder(), b.last());
  forget_kept_folder();
  if (moved != 0) return fail_at();
  return succeed();
}

Handle find_first_file(const char* pattern, FindDataA* data) {
  Handle h = start_search(native_name(pattern));
  if (h != kInvalidHandle) next_entry(h, data);
  return h;
}

Handle find_first_file_w(const wchar16* pattern, FindDataW* data) {
  Handle h = start_search(native_name_w(pattern));
  if (h != kInvalidHandle) next_entry(h, data);
  return h;
}

bool find_next_file(Handle search, FindDataA* data) { return next_entry(search, data); }
bool find_next_file_w(Handle search, FindDataW* data) { return next_entry(search, data); }

bool find_close(Handle search) {
  if (search == kInvalidHandle) return fail_with(kErrorInvalidHandle);
  delete reinterpret_cast<FindSearch*>(search);
  return succeed();
}

uint32_t get_last_error() { return last_error; }
void set_last_error(uint32_t code) { last_error = code; }

// === Process ================================================================================

void get_version(uint32_t* platform_id, uint32_t* major_version) {
  *platform_id = pretend_non_nt ? kPlatformWin32Windows : kPlatformWin32Nt;
  *major_version = pretend_non_nt ? 4 : 10;
}

uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size) {
  const char* value = getenv(name);
  if (!value) {
    fail_with(203);  // ERROR_ENVVAR_NOT_FOUND
    return 0;
  }
  succeed();
  return copy_out(value, buffer, size);
}

bool set_environment_variable(const char* name, const char* value) {
  int result = value ? setenv(name, value, 1) : unsetenv(name);
  if (result != 0) return fail_errno();
  return succeed();
}

uint32_t get_module_file_name(char* buffer, uint32_t size) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || size == 0) {
    fail_errno();
    return 0;
  }
  path[n] = 0;
  std::string name(path);
  portable_name(name);
  // GetModuleFileName truncates to the buffer and still terminates.
  size_t copy = std::min(name.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, name.data(), copy);
  buffer[copy] = 0;
  if (copy < name.size()) {
    fail_with(kErrorInsufficientBuffer);
    return size;
  }
  succeed();
  return static_cast<uint32_t>(copy);
}

const char* get_command_line() { return command_line_text ? command_line_text->c_str() : ""; }

uint32_t get_current_directory(uint32_t size, char* buffer) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) {
    fail_errno();
    return 0;
  }
  std::string name(cwd);
  portable_name(name);
  succeed();
  return copy_out(name, buffer, size);
}

bool set_current_directory(const char* path) {
  forget_kept_folder();
  if (chdir(native_name(path).c_str()) != 0) return fail_path(native_name(path));
  return succeed();
}

uint32_t get_temp_path(uint32_t size, char* buffer) {
  const char* tmp = getenv("TMPDIR");
  std::string name = tmp && *tmp ? tmp : "/tmp";
  if (name.back() != '/') name += '/';
  portable_name(name);
  succeed();
  return copy_out(name, buffer, size);
}

int load_string(uint32_t id, char* buffer, int size) {
  struct Entry {
    uint32_t id;
    const char* text;
  };
  static const Entry kTable[] = {
#define QEL_TEXT(id, text) {id, text},
#include "resources/messages.def"
#undef QEL_TEXT
  };
  if (size <= 0) return 0;
  for (const Entry& entry : kTable) {
    if (entry.id == id) {
      snprintf(buffer, static_cast<size_t>(size), "%s", entry.text);
      return static_cast<int>(strlen(buffer));
    }
  }
  buffer[0] = 0;
  return 0;
}

bool has_dialog_resource(const char* name) { return false; }

void exit_process(uint32_t code) {
  fflush(nullptr);
  _exit(static_cast<int>(code & 0xFF));
}

// === Heap ===================================================================================

void* heap_alloc(size_t size) { return malloc(size ? size : 1); }
bool heap_free(void* block) {
  free(block);
  return true;
}
void* heap_realloc(void* block, size_t size) { return realloc(block, size ? size : 1); }

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
size_t huge_pages_span(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* heap_alloc_large(size_t size, bool zeroed) {
  if (size < kHugePage) return zeroed ? calloc(1, size) : heap_alloc(size);
  const size_t rounded = huge_pages_span(size);
  if (rounded < size) return nullptr;
  // Map one huge page more than needed and cut the ends off at huge-page boundaries.
  const size_t span = rounded + kHugePage;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = (first + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
  const size_t head = start - first, tail = span - head - rounded;
  if (head) munmap(mapped, head);
  if (tail) munmap(reinterpret_cast<void*>(start + rounded), tail);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block works the same.
  madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void heap_free_large(void* block, size_t size) {
  if (!block) return;
  if (size < kHugePage)
    heap_free(block);
  else
    munmap(block, huge_pages_span(size));
}

// === Terminal ===============================================================================

namespace {
void (*volatile break_handler)();

void on_interrupt_signal(int) {
  void (*handler)() = break_handler;
  if (handler) handler();
}
}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

namespace {
// While the echo is off for a hidden answer, a signal that ends the process must not leave
// the terminal without echo for the shell that follows: the signals that end a process by
// default get a handler that puts the mode back and then ends the process as the signal
// would. A signal with a handler of its own (Ctrl-C as the Cancel button) keeps it: the
// read it interrupts ends, and the question turns the echo back on itself.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

struct EchoGuard {
  volatile sig_atomic_t active;
  int fd;
  struct termios mode;  // the mode before the echo went off
  bool hooked[kEndingSignalCount];
  struct sigaction previous[kEndingSignalCount];
};
EchoGuard echo_guard;

void on_ending_signal(int signal) {
  // Only async-signal-safe calls. The signal is blocked while its handler runs, so the
  // one raised here ends the process as soon as the handler returns.
  if (echo_guard.active) tcsetattr(echo_guard.fd, TCSANOW, &echo_guard.mode);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void guard_echo(int fd, const struct termios& mode) {
  echo_guard.fd = fd;
  echo_guard.mode = mode;
  echo_guard.active = 1;
  for (int i = 0; i < kEndingSignalCount; i++) {
    echo_guard.hooked[i] = false;
    struct sigaction current;
    if (sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(kEndingSignals[i], &action, &echo_guard.previous[i]) == 0) echo_guard.hooked[i] = true;
  }
}

void release_echo_guard() {
  for (int i = 0; i < kEndingSignalCount; i++)
    if (echo_guard.hooked[i]) sigaction(kEndingSignals[i], &echo_guard.previous[i], nullptr);
  echo_guard.active = 0;
}
}  // namespace

bool set_terminal_echo(int fd, bool on) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return fail_errno();
  if (on) {
    mode.c_lflag |= ECHO;
  } else {
    if (!echo_guard.active && (mode.c_lflag & ECHO)) guard_echo(fd, mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  // TCSANOW: answers typed ahead of the question stay in the input queue.
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (!on && echo_guard.active) release_echo_guard();
    return fail_errno();
  }
  if (on && echo_guard.active) release_echo_guard();
  return succeed();
}

bool enable_terminal_colors(int fd) {
  if (!is_terminal(fd)) return false;
  const char* term = getenv("TERM");
  return !(term && strcmp(term, "dumb") == 0);
}

const char* terminal_device(bool output) { return "/dev/tty"; }

void ansi_to_terminal(const char* text, char* out, size_t out_size) {
  snprintf(out, out_size, "%s", text);
}

void terminal_to_ansi(const char* text, char* out, size_t out_size) {
  snprintf(out, out_size, "%s", text);
}

bool set_break_handler(void (*handler)()) {
  break_handler = handler;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler ? on_interrupt_signal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting on the terminal ends, which answers Cancel.
  action.sa_flags = 0;
  if (sigaction(SIGINT, &action, nullptr) != 0) return fail_errno();
  return succeed();
}

// === Test switches ==========================================================================

namespace test {
bool set_double_byte_ansi(bool on) {
  double_byte_ansi = on;
  return true;
}
bool set_non_nt(bool on) {
  pretend_non_nt = on;
  return true;
}
void reread_umask() { umask_known = false; }

bool fail_next_writes(int count, uint32_t partial) {
  failing_writes = count;
  failing_write_partial = partial;
  return true;
}
void set_command_line(const char* command_line) {
  if (!command_line_text) command_line_text = new std::string;
  *command_line_text = command_line;
}
}  // namespace test

}  // namespace os
