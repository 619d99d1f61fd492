// The POSIX seam's walk of a name to the folder that holds it (NameAt).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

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
}  // namespace os
