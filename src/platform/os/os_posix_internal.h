// Shared pieces of the POSIX seam (os_posix*.cpp): the last-error value, error mapping, the
// code-page conversions and the FILETIME epoch.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/os/os.h"

namespace os {
namespace posix {

extern thread_local uint32_t last_error;
// The test switch to the synthetic double-byte ANSI code page.
extern bool double_byte_ansi;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// FILETIME and the C library's time (negative FILETIMEs clamp to 0).
FileTime to_file_time(const struct timespec& ts);
struct timespec from_file_time(const FileTime& ft);

uint32_t error_from_errno(int e);
// Each sets last_error and returns false (fail_*) or true (succeed).
bool fail_errno();
bool fail_with(uint32_t code);
bool succeed();

// A name from the portable code to the file system: backslashes become slashes.
std::string native_file_name(const char* name);

// A name taken apart for the *at calls: the folder that holds it, opened, and its last
// element. Below the current folder (names relative to it, and absolute names inside it)
// every folder on the way is entered without following a symbolic link: the current
// folder is where the program extracts, and a link planted there must not lead the
// program out of it. Absolute names elsewhere are the caller's choice, and the folders
// on their way are followed as the system does. The last element is never looked up
// here: each operation decides whether it may follow a link there (only reading does).
class NameAt {
 public:
  NameAt() = default;
  ~NameAt();
  NameAt(const NameAt&) = delete;
  NameAt& operator=(const NameAt&) = delete;
  // `path` in the native form. False with last_error set when a folder on the way is
  // missing, is no folder, or is a link below the current folder (ERROR_PATH_NOT_FOUND).
  bool resolve(const std::string& path);
  // The holding folder for the *at calls (AT_FDCWD for the current folder itself).
  int folder() const { return folder_; }
  // The last element; "." for a name that is a folder of the walk itself.
  const char* last() const { return last_.c_str(); }

 private:
  int folder_ = AT_FDCWD;
  bool borrowed_ = false;  // the folder kept by keep_folder_open, closed there
  std::string last_;
  // Takes the holding folder `fd`, reached as `path` below the current folder: it becomes
  // the kept folder when that is on and free, else it is this name's own.
  void hold(const std::string& path, int fd);
  void borrow_kept();
  void release();
};

// Closes and forgets the folder kept by keep_folder_open: after anything that can move
// a folder away from its name (a removal, a rename, a change of the current folder).
void forget_kept_folder();

// openat with every link on the way and at the end refused by the kernel (ELOOP, or
// EEXIST for O_CREAT | O_EXCL), where the kernel offers that; -1 with errno ENOSYS where it
// does not, and the caller walks the name itself (NameAt).
int open_without_links(int folder, const char* path, int flags, mode_t mode);

// Runs `attempt` (a creation or removal inside `folder`; -1 with errno on failure). When
// the folder refuses it (EACCES) although it belongs to this user and only lacks the
// owner's write permission, the attempt is repeated with that permission added for the
// moment: on Windows the read-only attribute of a folder stops nothing inside it, and the
// read-only attribute is the write permission here. Folders of other users stay as they
// are.
template <typename Attempt>
auto in_writable_folder(int folder, Attempt attempt) -> decltype(attempt()) {
  auto result = attempt();
  if (result >= 0 || errno != EACCES) return result;
  int refused = errno;
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & S_IWUSR) != 0 ||
      fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) {
    if (fd >= 0) close(fd);
    errno = refused;
    return result;
  }
  result = attempt();
  int e = errno;
  fchmod(fd, st.st_mode & 07777);
  close(fd);
  errno = e;
  return result;
}

// A lead byte of the double-byte test code page.
bool dbcs_lead(uint8_t b);
// `length` bytes (or up to and including the terminator when length < 0) of a text in a
// code page (ANSI, OEM or UTF-8) to UTF-16, and back.
std::u16string decode_code_page(uint32_t code_page, const char* text, int length);
std::string encode_code_page(uint32_t code_page, const char16_t* text, int length);

}  // namespace posix
}  // namespace os
