// The host layer on Linux: POSIX calls with 64-bit file offsets (also in 32-bit builds).
#ifndef _WIN32
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/host/host.h"

namespace qel::host {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Scales seconds to 100-ns units, adds the 1601-to-1970 offset and adds nanoseconds in whole
// 100-ns steps. Second 0 gives 116444736000000000, which is split into its low and high 32-bit
// halves.
os::FileTime file_time_from_unix(int64_t seconds, uint32_t nanoseconds) {
  uint64_t value = static_cast<uint64_t>(seconds * 10000000LL + kUnixEpochAsFileTime) + nanoseconds / 100;
  return os::FileTime{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

// Reads errno, so it must come straight after the failing call.
std::string errno_text() { return strerror(errno); }

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

// statx gives the creation time where the file system keeps one; older kernels (and
// emulators) without it fall back to stat.
bool stat_entry(const char* name, bool follow, EntryInfo* info) {
#ifdef STATX_BTIME
  struct statx sx;
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    info->kind = kind_of(sx.stx_mode);
    info->size = sx.stx_size;
    // `attributes` keeps st_mode's low 16 bits, file-type bits included. `has_ctime` is set only
    // when the file system reported a birth time in stx_mask.
    info->attributes = sx.stx_mode & 0xFFFF;
    info->mtime = file_time_from_unix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    info->atime = file_time_from_unix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    info->has_atime = true;
    info->has_ctime = (sx.stx_mask & STATX_BTIME) != 0;
    if (info->has_ctime) info->ctime = file_time_from_unix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (S_ISLNK(sx.stx_mode)) info->is_link = true;
    return true;
  }
  // Only a missing statx call falls back to stat. Any other failure returns with errno kept for
  // the caller.
  if (errno != ENOSYS) return false;
#endif
  struct stat st;
  if ((follow ? stat(name, &st) : lstat(name, &st)) != 0) return false;
  info->kind = kind_of(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->attributes = st.st_mode & 0xFFFF;
  info->mtime = file_time_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  info->atime = file_time_from_unix(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
  info->has_atime = true;
  // stat gives no creation time.
  info->has_ctime = false;
  if (S_ISLNK(st.st_mode)) info->is_link = true;
  return true;
}

int fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

uint8_t host_os_field() { return 3; }

bool query_entry(const fs::path& path, EntryInfo* info, std::string* error) {
  *info = EntryInfo();
  // The first look does not follow links, so a link can be recognised. A link is then examined
  // again through to its target, and a dangling link fails with the target's error.
  if (!stat_entry(path.c_str(), false, info)) {
    *error = errno_text();
    return false;
  }
  if (info->is_link) {
    EntryInfo target;
    if (!stat_entry(path.c_str(), true, &target)) {
      *error = errno_text();
      return false;
    }
    *info = target;
    // The target's description replaced the whole entry, so the flag is set again.
    info->is_link = true;
  }
  return true;
}

bool list_folder(const fs::path& folder, std::vector<fs::path>* names, std::string* error) {
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *error = errno_text();
    return false;
  }
  // readdir returns null both at the end and on failure; clearing errno first tells the two apart.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  bool ok = errno == 0;
  if (!ok) *error = errno_text();
  closedir(dir);
  return ok;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  // Same device and inode means the same file under any name. A name that cannot be examined gives
  // false.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const fs::path& path, std::string* error) {
  close();
  int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) {
    *error = errno_text();
    return false;
  }
  handle_ = f;
  return true;
}

// Reads until the buffer is full or the end is reached, retrying on EINTR. A count below `size`
// therefore means the end of the file.
long long InputFile::read(void* buffer, size_t size, std::string* error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd(handle_), static_cast<char*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno_text();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

void InputFile::close() {
  if (handle_ >= 0) ::close(fd(handle_));
  handle_ = -1;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(fd(handle_));
}

bool OutputFile::create(const fs::path& path, std::string* error) {
  // Mode 0666 is reduced by the process umask. O_CLOEXEC keeps the descriptor out of child
  // processes.
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0) {
    *error = errno_text();
    return false;
  }
  handle_ = f;
  position_ = size_ = 0;
  return true;
}

// Loops over partial writes. The position advances only once every byte has gone out, and size_
// holds the furthest position written.
bool OutputFile::write(const void* data, size_t size, std::string* error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd(handle_), static_cast<const char*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno_text();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  position_ += size;
  if (position_ > size_) size_ = position_;
  return true;
}

// Moving leaves size_ alone: a position past the end counts only once something is written there.
// off_t is 64 bits because of _FILE_OFFSET_BITS.
bool OutputFile::seek(uint64_t position, std::string* error) {
  if (lseek(fd(handle_), static_cast<off_t>(position), SEEK_SET) < 0) {
    *error = errno_text();
    return false;
  }
  position_ = position;
  return true;
}

bool OutputFile::close(std::string* error) {
  if (handle_ < 0) return true;
  int result = ::close(fd(handle_));
  // The handle is dropped even when closing fails, so a second call returns true.
  handle_ = -1;
  if (result != 0) {
    *error = errno_text();
    return false;
  }
  return true;
}

bool replace_file(const fs::path& from, const fs::path& to, std::string* error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    *error = errno_text();
    return false;
  }
  return true;
}

bool remove_file(const fs::path& path) { return unlink(path.c_str()) == 0; }

bool make_executable(const fs::path& path, std::string* error) {
  struct stat st;
  // Each read bit shifted right by two lands on the execute bit of the same class. For 0644, 0444
  // >> 2 = 0111, so the file becomes 0755.
  if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), (st.st_mode & 07777) | (st.st_mode & 0444) >> 2) != 0) {
    *error = errno_text();
    return false;
  }
  return true;
}

bool stderr_is_terminal() { return isatty(2) != 0; }
bool stdout_is_terminal() { return isatty(1) != 0; }

fs::path running_executable() {
  std::error_code ec;
  // On Linux this path links to the running program. Any error gives an empty path.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

const char* executable_suffix() { return ""; }

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool utf8_to_code_page(const std::string& text, unsigned code_page, std::string* out, std::string* error) {
  // iconv is asked for "CP" plus the number, for example CP437; 65001 becomes UTF-8.
  std::string name = code_page == 65001 ? "UTF-8" : "CP" + std::to_string(code_page);
  iconv_t converter = iconv_open(name.c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    *error = "code page " + std::to_string(code_page) + " is not known here";
    return false;
  }
  out->clear();
  // iconv takes a non-const input pointer, hence the copy.
  std::string input = text;
  char* in = &input[0];
  size_t in_left = input.size();
  char buffer[256];
  bool ok = true;
  // E2BIG only means the 256-byte buffer filled; its contents are appended and the loop goes on.
  // EILSEQ is a character with no form in the target. Any other error, such as a sequence cut off
  // at the end, is reported as incomplete UTF-8.
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t result = iconv(converter, &in, &in_left, &o, &o_left);
    out->append(buffer, static_cast<size_t>(o - buffer));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      *error = errno == EILSEQ ? "a character has no form in code page " + std::to_string(code_page)
                               : "the text is not complete UTF-8";
      ok = false;
      break;
    }
  }
  iconv_close(converter);
  return ok;
}

}  // namespace qel::host

#endif  // !_WIN32
