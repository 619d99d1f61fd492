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

NameAt::~NameAt() {
  if (folder_ >= 0) close(folder_);
}

bool NameAt::resolve(const std::string& path) {
  if (folder_ >= 0) close(folder_);
  folder_ = AT_FDCWD;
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
    // All folders on the way at once, none of them through a link.
    std::string holder = rest.substr(0, last_slash);
    int fd = open_without_links(AT_FDCWD, holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
      last_ = rest.substr(last_slash + 1);
      folder_ = fd;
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
  folder_ = fd;
  return succeed();
}

}  // namespace posix

namespace test {
void set_kernel_walk(bool on) { posix::openat2_missing = !on; }
}  // namespace test

}  // namespace os
