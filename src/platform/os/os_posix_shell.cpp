// The POSIX seam, continued: the primitives that stand in for shell and environment
// services (the recursive delete of the shell's file operation, environment-string
// expansion).
#include "platform/os/os.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/os/os_posix_internal.h"

namespace os {

using namespace posix;

namespace {

// Removes `path` (native form) with everything below it. Links are removed as links: the
// walk uses lstat only, so it never leaves the tree it was given. A folder whose
// permissions forbid listing or removing its entries gets the owner's rights first, as the
// shell's delete removes read-only entries too.
bool remove_native_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return fail_errno();
    return true;
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), st.st_mode | S_IRWXU);
  bool ok = true;
  DIR* dir = opendir(path.c_str());
  if (!dir) return fail_errno();
  std::string prefix = path;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (!remove_native_tree(prefix + entry->d_name)) ok = false;
  }
  closedir(dir);
  if (rmdir(path.c_str()) != 0) return fail_errno();
  return ok;
}

}  // namespace

bool delete_tree(const char* name) {
  std::string path = native_file_name(name);
  if (path.empty()) return fail_with(kErrorInvalidName);
  if (!remove_native_tree(path)) return false;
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
