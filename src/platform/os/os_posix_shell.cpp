// The POSIX seam, continued: the primitives that stand in for shell and environment
// services (the recursive delete of the shell's file operation, environment-string
// expansion).
#include "platform/os/os.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/os/os_posix_internal.h"

namespace os {

using namespace posix;

namespace {

// Removes the entry `name` of the folder `folder` with everything below it. The walk goes
// by descriptors and never follows a link: a link is removed as a link, and a folder is
// entered only as the folder it was when it was opened, so the walk never leaves the tree
// it was given, whatever is renamed or planted meanwhile. A folder whose permissions
// forbid listing or removing its entries gets the owner's rights first, as the shell's
// delete removes read-only entries too.
bool remove_tree_at(int folder, const char* name) {
  struct stat st;
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) {
    if (in_writable_folder(folder, [&] { return unlinkat(folder, name, 0); }) != 0) return fail_errno();
    return true;
  }
  mode_t full = (st.st_mode & 07777) | S_IRWXU;
  int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && fchmodat(folder, name, full, AT_SYMLINK_NOFOLLOW) == 0)
    fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && (st.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, full);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return fail_errno();
  }
  bool ok = true;
  for (;;) {
    struct dirent* entry = readdir(dir);
    if (!entry) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (!remove_tree_at(dirfd(dir), entry->d_name)) ok = false;
  }
  closedir(dir);
  if (in_writable_folder(folder, [&] { return unlinkat(folder, name, AT_REMOVEDIR); }) != 0) return fail_errno();
  return ok;
}

}  // namespace

bool delete_tree(const char* name) {
  std::string path = native_file_name(name);
  if (path.empty()) return fail_with(kErrorInvalidName);
  NameAt at;
  if (!at.resolve(path)) return false;
  bool removed = remove_tree_at(at.folder(), at.last());
  forget_kept_folder();
  if (!removed) return false;
  return succeed();
}

uint32_t expand_environment_strings(const char* text, char* out, uint32_t out_size) {
  std::string result;
  const char* p = text;
  while (*p) {
    const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
    if (!close) {
      result += *p++;
      continue;
    }
    std::string name(p + 1, close);
    const char* value = name.empty() ? nullptr : getenv(name.c_str());
    if (value)
      result += value;
    else
      result.append(p, close + 1);  // not set: the reference stays as written
    p = close + 1;
  }
  if (out_size > 0) {
    size_t copy = result.size() < out_size - 1 ? result.size() : out_size - 1;
    memcpy(out, result.data(), copy);
    out[copy] = 0;
  }
  succeed();
  return static_cast<uint32_t>(result.size());
}

}  // namespace os
