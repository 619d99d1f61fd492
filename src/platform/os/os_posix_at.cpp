// The POSIX seam's walk of a name to the folder that holds it (NameAt).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#endif

#include <string>

#include "platform/os/os.h"
#include "platform/os/os_posix_internal.h"

namespace os {
namespace posix {

namespace {

// A folder on the way that is missing, is no folder or is a link: as on Windows, the
// path is not found.
bool fail_on_the_way(int e) {
  if (e == ENOENT || e == ENOTDIR || e == ELOOP) return fail_with(kErrorPathNotFound);
  return fail_with(error_from_errno(e));
}

// The physical path of the current folder; empty when it cannot be read.
std::string current_folder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace

// The folders that hold an extracted file are looked up once per operation; walking them
// element by element costs an open and a close for each. Where the kernel can refuse every
// link on the way by itself (openat2 with RESOLVE_NO_SYMLINKS), one call does the same
// walk. Set once the kernel has answered that it has no such call (older kernels,
// emulators), or by the test switch.
bool openat2_missing;

int open_without_links(int folder, const char* path, int flags, mode_t mode) {
#if defined(__linux__) && defined(SYS_openat2)
  if (!openat2_missing) {
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, folder, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Refused as a call (not by the file system): never asked again.
    if (errno == ENOSYS) openat2_missing = true;
    return -1;
  }
#else
  (void)folder, (void)path, (void)flags, (void)mode;
#endif
  errno = ENOSYS;
  return -1;
}

// The folder kept open by keep_folder_open: its path below the current folder, as the
// names looked up spell it, and its descriptor (-1: none). It was reached without a link
// like every folder of such a walk; a name is a path, not a folder, so whatever can give
// the path another folder (a removal, a rename, a change of the current folder) forgets
// it. The extraction's own run does none of these in its common course; a folder that
// someone else moves away meanwhile takes the files it would have taken a moment before.
// A name taken apart from the kept folder borrows it; while one does, a second name's
// folder is its own, so that no descriptor in use is closed under it.
bool keep_open;
std::string kept_path;
int kept_fd = -1;
int kept_users;

void forget_kept_folder() {
  // errno stays that of the operation before.
  int e = errno;
  if (kept_fd >= 0) close(kept_fd);
  errno = e;
  kept_fd = -1;
  kept_path.clear();
}

NameAt::~NameAt() { release(); }

void NameAt::release() {
  if (borrowed_)
    kept_users--;
  else if (folder_ >= 0)
    close(folder_);
  folder_ = AT_FDCWD;
  borrowed_ = false;
}

void NameAt::borrow_kept() {
  folder_ = kept_fd;
  borrowed_ = true;
  kept_users++;
}

void NameAt::hold(const std::string& path, int fd) {
  if (!keep_open || kept_users > 0) {
    folder_ = fd;
    return;
  }
  forget_kept_folder();
  kept_path = path;
  kept_fd = fd;
  borrow_kept();
}

bool NameAt::resolve(const std::string& path) {
  release();
  last_.clear();
  if (path.empty()) return fail_with(kErrorPathNotFound);

  std::string rest = path;
  while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
  bool below_current = rest[0] != '/';
  if (!below_current) {
    // An absolute name inside the current folder is walked as the relative name it is.
    // The root as the current folder would make every name "inside" it.
    std::string current = current_folder();
    if (current.size() > 1 && rest.size() > current.size() + 1 && rest.compare(0, current.size(), current) == 0 &&
        rest[current.size()] == '/') {
      rest.erase(0, current.size() + 1);
      below_current = true;
    }
  }

  if (!below_current) {
    size_t slash = rest.find_last_of('/');
    std::string holder = slash == 0 ? std::string("/") : rest.substr(0, slash);
    last_ = rest.substr(slash + 1);
    if (last_.empty()) last_ = ".";
    int fd = open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_on_the_way(errno);
    folder_ = fd;
    return succeed();
  }

  size_t last_slash = rest.find_last_of('/');
  if (last_slash != std::string::npos && last_slash > 0) {
    std::string holder = rest.substr(0, last_slash);
    if (keep_open && kept_fd >= 0 && holder == kept_path) {
      last_ = rest.substr(last_slash + 1);
      borrow_kept();
      return succeed();
    }
    // All folders on the way at once, none of them through a link.
    int fd = open_without_links(AT_FDCWD, holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
      last_ = rest.substr(last_slash + 1);
      hold(holder, fd);
      return succeed();
    }
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return fail_on_the_way(errno);
    // Anything else: the walk below finds the same folders, or the real failure.
  }

  // Element by element; O_NOFOLLOW makes a link on the way fail instead of being entered.
  int fd = AT_FDCWD;
  size_t start = 0;
  for (;;) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) break;
    std::string element = rest.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    int next = openat(fd, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    if (fd >= 0) close(fd);
    if (next < 0) return fail_on_the_way(e);
    fd = next;
  }
  last_ = rest.substr(start);
  if (last_.empty()) last_ = ".";
  if (fd >= 0)
    hold(rest.substr(0, start - 1), fd);
  else
    folder_ = fd;
  return succeed();
}

}  // namespace posix

void keep_folder_open(bool on) {
  posix::keep_open = on;
  if (!on) posix::forget_kept_folder();
}

namespace test {
void set_kernel_walk(bool on) { posix::openat2_missing = !on; }
}  // namespace test

}  // namespace os
