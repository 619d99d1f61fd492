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
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <algorithm>

namespace os {
namespace {

// --- Process-wide state ---------------------------------------------------------------

thread_local uint32_t last_error;
bool double_byte_ansi;
bool pretend_non_nt;
int failing_writes;
uint32_t failing_write_partial;
std::string* command_line_text;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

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

// --- The double-byte test code page -------------------------------------------------

bool dbcs_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Each of the 60 lead bytes with each trail byte is one character of the CJK ideograph
// block (U+4E00 up to U+89FF), so that every pair is one UTF-16 unit and round-trips.
constexpr uint32_t kDbcsFirstUnit = 0x4E00;
constexpr int kDbcsLeadCount = 31 + 29;
uint32_t dbcs_pair_unit(uint8_t lead, uint8_t trail) {
  int index = lead <= 0x9F ? lead - 0x81 : 31 + (lead - 0xE0);
  return kDbcsFirstUnit + (static_cast<uint32_t>(index) << 8 | trail);
}
// The pair of a unit, or false when the unit is no pair of the code page.
bool dbcs_unit_pair(uint32_t unit, uint8_t* lead, uint8_t* trail) {
  if (unit < kDbcsFirstUnit || unit >= kDbcsFirstUnit + (kDbcsLeadCount << 8) || (unit & 0xFF) == 0) return false;
  int index = static_cast<int>((unit - kDbcsFirstUnit) >> 8);
  *lead = static_cast<uint8_t>(index < 31 ? 0x81 + index : 0xE0 + (index - 31));
  *trail = static_cast<uint8_t>(unit & 0xFF);
  return true;
}

// --- UTF-8 and UTF-16 (the real conversions of the ANSI code page) ------------------

// Decodes one UTF-8 character; invalid or truncated sequences give U+FFFD and consume one
// byte. `end` bounds the input.
uint32_t decode_utf8(const uint8_t*& p, const uint8_t* end) {
  uint8_t c = *p++;
  if (c < 0x80) return c;
  int extra;
  uint32_t value;
  uint32_t minimum;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, value = c & 0x1F, minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, value = c & 0x0F, minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, value = c & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (end - p < extra) return 0xFFFD;
  for (int i = 0; i < extra; i++)
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
  for (int i = 0; i < extra; i++) value = value << 6 | (p[i] & 0x3F);
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  p += extra;
  return value;
}

void append_utf16(std::u16string& out, uint32_t value) {
  if (value >= 0x10000) {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(value));
  }
}

void append_utf8(std::string& out, uint32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | value >> 6));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | value >> 12));
    out.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | value >> 18));
    out.push_back(static_cast<char>(0x80 | (value >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

// Reads the next code point of a UTF-16 text; lone surrogates give U+FFFD.
uint32_t next_utf16(const char16_t*& p, const char16_t* end) {
  uint32_t u = *p++;
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (p < end && *p >= 0xDC00 && *p <= 0xDFFF) return 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
    return 0xFFFD;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return 0xFFFD;
  return u;
}

// Code page 437, bytes 0x80-0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint8_t unicode_to_cp437(uint32_t value) {
  if (value < 0x80) return static_cast<uint8_t>(value);
  for (int i = 0; i < 128; i++)
    if (kCp437High[i] == value) return static_cast<uint8_t>(0x80 + i);
  return '?';
}

// Decodes `length` bytes (or up to the terminator when length < 0, terminator included)
// of a text in a code page into UTF-16.
std::u16string decode_code_page(uint32_t code_page, const char* text, int length) {
  size_t n = length < 0 ? strlen(text) + 1 : static_cast<size_t>(length);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + n;
  std::u16string out;
  bool oem = code_page == kCodePageOem;
  bool dbcs = code_page == kCodePageAnsi && double_byte_ansi;
  while (p < end) {
    if (oem) {
      uint8_t b = *p++;
      out.push_back(b < 0x80 ? b : kCp437High[b - 0x80]);
    } else if (dbcs) {
      uint8_t b = *p++;
      if (dbcs_lead(b) && p < end && *p != 0) {
        out.push_back(static_cast<char16_t>(dbcs_pair_unit(b, *p++)));
        continue;
      }
      out.push_back(b < 0x80 ? b : static_cast<char16_t>(0x0100 + b));  // single high bytes
    } else {
      append_utf16(out, decode_utf8(p, end));
    }
  }
  return out;
}

std::string encode_code_page(uint32_t code_page, const char16_t* text, int length) {
  size_t n = 0;
  if (length < 0) {
    while (text[n]) n++;
    n++;
  } else {
    n = static_cast<size_t>(length);
  }
  const char16_t* p = text;
  const char16_t* end = text + n;
  std::string out;
  bool oem = code_page == kCodePageOem;
  bool dbcs = code_page == kCodePageAnsi && double_byte_ansi;
  while (p < end) {
    uint32_t value = next_utf16(p, end);
    if (oem) {
      out.push_back(static_cast<char>(unicode_to_cp437(value)));
    } else if (dbcs) {
      if (value < 0x80) {
        out.push_back(static_cast<char>(value));
      } else if (value >= 0x0180 && value <= 0x01FF) {
        out.push_back(static_cast<char>(value - 0x100));
      } else if (uint8_t lead = 0, trail = 0; dbcs_unit_pair(value, &lead, &trail)) {
        out.push_back(static_cast<char>(lead));
        out.push_back(static_cast<char>(trail));
      } else {
        out.push_back('?');
      }
    } else {
      append_utf8(out, value);
    }
  }
  return out;
}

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

mode_t writable_bits() {
  static mode_t bits = 0;
  static bool known = false;
  if (!known) {
    mode_t mask = umask(0);
    umask(mask);
    bits = 0222 & ~mask;
    if (bits == 0) bits = 0200;
    known = true;
  }
  return bits;
}

bool is_read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

FileTime to_file_time(const struct timespec& ts) {
  int64_t value = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kUnixEpochAsFileTime;
  if (value < 0) value = 0;
  FileTime ft;
  ft.low = static_cast<uint32_t>(value);
  ft.high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

struct timespec from_file_time(const FileTime& ft) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(ft.high) << 32) | ft.low) - kUnixEpochAsFileTime;
  struct timespec ts;
  int64_t seconds = value / 10000000;
  int64_t rest = value % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds--;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

uint32_t attributes_of(const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (is_read_only(st)) attributes |= kAttrReadOnly;
  return attributes;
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

// The wildcard rules of the system's own directory search: * and ? over UTF-16 units,
// letter case ignored; "*.*" matches every name and a mask ending in a dot accepts a name
// without an extension.
bool find_mask_matches(const char16_t* mask, const char16_t* name) {
  for (;;) {
    if (*mask == 0) return *name == 0;
    if (*mask == '*') {
      if (mask[1] == '.' && mask[2] == '*' && mask[3] == 0) return true;
      mask++;
      for (const char16_t* p = name;; p++) {
        if (find_mask_matches(mask, p)) return true;
        if (*p == 0) return false;
      }
    }
    if (*mask == '?') {
      if (*name == 0) return find_mask_matches(mask + 1, name);
      mask++, name++;
      continue;
    }
    if (*mask == '.' && *name == 0) return find_mask_matches(mask + 1, name);
    if (upper_ascii(*mask) != upper_ascii(*name)) return false;
    mask++, name++;
  }
}

Handle start_search(const std::string& pattern) {
  size_t slash = pattern.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (mask.empty()) {
    fail_with(kErrorFileNotFound);
    return kInvalidHandle;
  }
  auto* search = new FindSearch;
  if (mask.find_first_of("*?") == std::string::npos) {
    FindEntry entry;
    entry.name = mask;
    if (stat(pattern.c_str(), &entry.st) != 0) {
      fail_path(pattern);
      delete search;
      return kInvalidHandle;
    }
    search->entries.push_back(entry);
  } else {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      fail_path(folder + "/x");
      delete search;
      return kInvalidHandle;
    }
    std::u16string wide_mask = decode_code_page(kCodePageUtf8, mask.c_str(), -1);
    while (struct dirent* d = readdir(dir)) {
      std::u16string wide_name = decode_code_page(kCodePageUtf8, d->d_name, -1);
      if (!find_mask_matches(wide_mask.c_str(), wide_name.c_str())) continue;
      FindEntry entry;
      entry.name = d->d_name;
      std::string full = folder + "/" + entry.name;
      if (stat(full.c_str(), &entry.st) != 0 && lstat(full.c_str(), &entry.st) != 0) continue;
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
  uint64_t size = S_ISDIR(entry.st.st_mode) ? 0 : static_cast<uint64_t>(entry.st.st_size);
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
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics, and only to set their times.
    if (!(flags & kFlagBackupSemantics) || disposition != kOpenExisting) {
      fail_with(kErrorAccessDenied);
      return kInvalidHandle;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      fail_path(path);
      return kInvalidHandle;
    }
    succeed();
    return fd;
  }
  // The read-only attribute refuses writing and replacing, also for the superuser.
  if (exists && is_read_only(st) && (access & kGenericWrite)) {
    fail_with(kErrorAccessDenied);
    return kInvalidHandle;
  }
  int mode = (access & kGenericWrite) ? ((access & kGenericRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case kCreateNew: mode |= O_CREAT | O_EXCL; break;
    case kCreateAlways: mode |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: mode |= O_CREAT; break;
    default: break;
  }
  int fd = open(path.c_str(), mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      fail_with(kErrorFileExists);
    } else {
      fail_path(path);
    }
    return kInvalidHandle;
  }
  succeed();
  return fd;
}

int fd_of(Handle h) { return static_cast<int>(h); }

// Local time zone offset, in seconds east of UTC, at a UTC instant.
int64_t utc_offset_at(time_t utc) {
  struct tm local;
  if (!localtime_r(&utc, &local)) return 0;
  return local.tm_gmtoff;
}

// Days from 1601-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // doe counts from the era's 0000-03-01; 1601-01-01 lies 584694 days after 0000-03-01.
  return era * 146097 + static_cast<int64_t>(doe) - 584694;
}

bool is_leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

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
    // Like ReadFile, a pipe or terminal returns what is there instead of waiting to fill.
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
  if (file == kInvalidHandle || ::close(fd_of(file)) != 0) {
    if (file == kInvalidHandle) return fail_with(kErrorInvalidHandle);
    return fail_errno();
  }
  return succeed();
}

uint32_t get_file_type(Handle file) {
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
  if (access) times[0] = from_file_time(*access);
  if (write) times[1] = from_file_time(*write);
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

// === Names ==================================================================================

namespace {
uint32_t attributes_native(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fail_path(path);
    return kInvalidFileAttributes;
  }
  succeed();
  return attributes_of(st);
}

bool set_attributes_native(const std::string& path, uint32_t attributes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail_path(path);
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly)
    mode &= ~static_cast<mode_t>(0222);
  else if (is_read_only(st))
    mode |= writable_bits();
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) return fail_errno();
  return succeed();
}

bool delete_native(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail_path(path);
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && is_read_only(st))) return fail_with(kErrorAccessDenied);
  if (unlink(path.c_str()) != 0) return fail_errno();
  return succeed();
}

bool create_directory_native(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) {
    if (errno == ENOENT) return fail_with(kErrorPathNotFound);
    return fail_errno();
  }
  return succeed();
}

bool remove_directory_native(const std::string& path) {
  if (rmdir(path.c_str()) != 0) return fail_path(path);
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

bool move_file(const char* from, const char* to) {
  std::string a = native_name(from), b = native_name(to);
  struct stat st;
  if (lstat(b.c_str(), &st) == 0) return fail_with(kErrorAlreadyExists);
  if (rename(a.c_str(), b.c_str()) != 0) return fail_path(a);
  return succeed();
}

bool move_file_ex(const char* from, const char* to, uint32_t flags) {
  if (flags & kMoveDelayUntilReboot) {
    // There is no restart-time rename here: report it as unsupported.
    return fail_with(kErrorNotSupported);
  }
  if (!to) return fail_with(kErrorInvalidParameter);
  if (!(flags & kMoveReplaceExisting)) return move_file(from, to);
  std::string a = native_name(from), b = native_name(to);
  if (rename(a.c_str(), b.c_str()) != 0) return fail_path(a);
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

// === Code pages =============================================================================

int multi_byte_to_wide(uint32_t code_page, const char* text, int length, wchar16* out,
                       int out_units) {
  if (!text || length == 0 || out_units < 0) {
    fail_with(kErrorInvalidParameter);
    return 0;
  }
  std::u16string wide = decode_code_page(code_page, text, length);
  if (out_units == 0) {
    succeed();
    return static_cast<int>(wide.size());
  }
  if (wide.size() > static_cast<size_t>(out_units)) {
    memcpy(out, wide.data(), static_cast<size_t>(out_units) * sizeof(char16_t));
    fail_with(kErrorInsufficientBuffer);
    return 0;
  }
  memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  succeed();
  return static_cast<int>(wide.size());
}

int wide_to_multi_byte(uint32_t code_page, const wchar16* text, int length, char* out,
                       int out_bytes) {
  if (!text || length == 0 || out_bytes < 0) {
    fail_with(kErrorInvalidParameter);
    return 0;
  }
  std::string bytes = encode_code_page(code_page, text, length);
  if (out_bytes == 0) {
    succeed();
    return static_cast<int>(bytes.size());
  }
  if (bytes.size() > static_cast<size_t>(out_bytes)) {
    memcpy(out, bytes.data(), static_cast<size_t>(out_bytes));
    fail_with(kErrorInsufficientBuffer);
    return 0;
  }
  memcpy(out, bytes.data(), bytes.size());
  succeed();
  return static_cast<int>(bytes.size());
}

namespace {
bool convert_bounded(uint32_t from, uint32_t to, const char* text, char* out, size_t out_size) {
  if (out_size == 0) return fail_with(kErrorInsufficientBuffer);
  std::u16string wide = decode_code_page(from, text, -1);
  std::string bytes = encode_code_page(to, wide.c_str(), -1);
  size_t n = std::min(bytes.size(), out_size);
  memmove(out, bytes.data(), n);
  out[n - 1] = 0;
  return succeed();
}
}  // namespace

bool char_to_oem(const char* text, char* out, size_t out_size) {
  return convert_bounded(kCodePageAnsi, kCodePageOem, text, out, out_size);
}

bool oem_to_char(const char* text, char* out, size_t out_size) {
  return convert_bounded(kCodePageOem, kCodePageAnsi, text, out, out_size);
}

uint32_t ansi_max_char_size() { return double_byte_ansi ? 2 : 4; }

bool is_dbcs_lead_byte(uint8_t byte) { return double_byte_ansi && dbcs_lead(byte); }

namespace {
// Simple upper-case mapping of the letters of the Latin, Greek and Cyrillic blocks.
uint32_t upper_unit(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}
}  // namespace

int compare_string(uint32_t flags, const char* a, int a_length, const char* b, int b_length) {
  if (!a || !b) {
    fail_with(kErrorInvalidParameter);
    return 0;
  }
  // Explicit counts stop early at a terminator, so that no text is read past its end.
  int la = a_length < 0 ? static_cast<int>(strlen(a)) : static_cast<int>(strnlen(a, static_cast<size_t>(a_length)));
  int lb = b_length < 0 ? static_cast<int>(strlen(b)) : static_cast<int>(strnlen(b, static_cast<size_t>(b_length)));
  std::u16string x = la ? decode_code_page(kCodePageAnsi, a, la) : std::u16string();
  std::u16string y = lb ? decode_code_page(kCodePageAnsi, b, lb) : std::u16string();
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; i++) {
    uint32_t cx = x[i], cy = y[i];
    if (flags & kNormIgnoreCase) cx = upper_unit(cx), cy = upper_unit(cy);
    if (cx != cy) return cx < cy ? 1 : 3;
  }
  succeed();
  if (x.size() == y.size()) return 2;
  return x.size() < y.size() ? 1 : 3;
}

uint8_t char_upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  return c;
}

// === Time ===================================================================================

bool file_time_to_local(const FileTime* utc, FileTime* local) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(utc->high) << 32) | utc->low);
  time_t seconds = static_cast<time_t>((value - kUnixEpochAsFileTime) / 10000000);
  value += utc_offset_at(seconds) * 10000000;
  if (value < 0) return fail_with(kErrorInvalidParameter);
  local->low = static_cast<uint32_t>(value);
  local->high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return succeed();
}

bool local_to_file_time(const FileTime* local, FileTime* utc) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(local->high) << 32) | local->low);
  int64_t local_seconds = (value - kUnixEpochAsFileTime) / 10000000;
  // The offset that maps some UTC instant onto this local time: try the offset at the
  // instant as if it were UTC, then correct once (DST edges settle on one side).
  int64_t offset = utc_offset_at(static_cast<time_t>(local_seconds));
  offset = utc_offset_at(static_cast<time_t>(local_seconds - offset));
  value -= offset * 10000000;
  if (value < 0) return fail_with(kErrorInvalidParameter);
  utc->low = static_cast<uint32_t>(value);
  utc->high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return succeed();
}

bool file_time_to_system_time(const FileTime* time, SystemTime* out) {
  uint64_t value = (static_cast<uint64_t>(time->high) << 32) | time->low;
  if (value >= 0x8000000000000000ULL) return fail_with(kErrorInvalidParameter);
  uint64_t ms_total = value / 10000;
  uint64_t days = ms_total / 86400000;
  uint64_t ms_of_day = ms_total % 86400000;
  out->day_of_week = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  // Civil date from days since 1601-01-01.
  int64_t z = static_cast<int64_t>(days) + 584754 - 60;  // days from 0000-03-01
  int64_t era = z / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint16_t>(m);
  out->day = static_cast<uint16_t>(d);
  out->hour = static_cast<uint16_t>(ms_of_day / 3600000);
  out->minute = static_cast<uint16_t>(ms_of_day / 60000 % 60);
  out->second = static_cast<uint16_t>(ms_of_day / 1000 % 60);
  out->milliseconds = static_cast<uint16_t>(ms_of_day % 1000);
  return succeed();
}

bool system_time_to_file_time(const SystemTime* time, FileTime* out) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (time->year < 1601 || time->year > 30827 || time->month < 1 || time->month > 12 ||
      time->day < 1 || time->hour > 23 || time->minute > 59 || time->second > 59 ||
      time->milliseconds > 999)
    return fail_with(kErrorInvalidParameter);
  unsigned month_days = kDays[time->month - 1] + (time->month == 2 && is_leap(time->year) ? 1 : 0);
  if (time->day > month_days) return fail_with(kErrorInvalidParameter);
  int64_t days = days_from_civil(time->year, time->month, time->day);
  uint64_t value = static_cast<uint64_t>(days) * 864000000000ULL +
                   (static_cast<uint64_t>(time->hour) * 3600 + time->minute * 60u + time->second) * 10000000ULL +
                   static_cast<uint64_t>(time->milliseconds) * 10000;
  out->low = static_cast<uint32_t>(value);
  out->high = static_cast<uint32_t>(value >> 32);
  return succeed();
}

void get_system_time_as_file_time(FileTime* out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *out = to_file_time(ts);
}

uint32_t get_tick_count() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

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

// === Terminal ===============================================================================

namespace {
void (*volatile break_handler)();

void on_interrupt_signal(int) {
  void (*handler)() = break_handler;
  if (handler) handler();
}
}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool set_terminal_echo(int fd, bool on) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return fail_errno();
  if (on)
    mode.c_lflag |= ECHO;
  else
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSANOW: answers typed ahead of the question stay in the input queue.
  if (tcsetattr(fd, TCSANOW, &mode) != 0) return fail_errno();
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
