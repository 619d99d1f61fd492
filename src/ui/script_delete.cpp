#include "ui/script_delete.h"

#include "platform/dir_scan.h"
#include "platform/nt_version.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace {

// Whether one element of the value would leave the folder it names: "..", and any element
// made of dots and blanks only with two dots or more (the system drops trailing dots and
// blanks from an element, so "... " would become "..").
bool climbs_out(const char* value) {
  const char* element = value;
  for (;;) {
    const char* end = element;
    int dots = 0;
    bool only_dots = true;
    for (; *end != 0 && !is_path_separator(static_cast<uint8_t>(*end)); end++) {
      if (*end == '.')
        dots++;
      else if (*end != ' ')
        only_dots = false;
    }
    if (only_dots && dots >= 2) return true;
    if (*end == 0) return false;
    element = end + 1;
  }
}

// A drive root, a share root, or a folder name too short to be anything else.
bool is_root_folder(const char* folder) {
  size_t length = text_length(folder);
  if (length < 4) return true;
  char root[kMaxName + 1];
  path_root(folder, root);
  size_t root_length = text_length(root);
  if (root_length == 0 || root[root_length - 1] != '\\') root_length++;
  return root_length >= length;
}

// An entry that cannot be deleted (in use) gets the first free name "<name>.<n>.tmp" and,
// on the NT family, is deleted when the system restarts.
void move_aside(const char* name) {
  char temporary[kMaxName + 16];
  for (uint32_t n = 0;; n++) {
    format_text(temporary, sizeof temporary, "%s.%d.tmp", name, static_cast<int>(n));
    if (os::get_file_attributes(temporary) == os::kInvalidFileAttributes) break;
    if (n == 0x7FFFFFFF) return;
  }
  if (os::move_file(name, temporary) && nt_major_version() != 0)
    os::move_file_ex(temporary, nullptr, os::kMoveDelayUntilReboot);
}

}  // namespace

void delete_script_entries(const char* value) {
  if (climbs_out(value)) return;
  char folder[kMaxName];
  uint32_t length = os::get_current_directory(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return;

  char pattern[kMaxName];
  copy_text_truncated(pattern, folder, sizeof pattern);
  if (*last_char(pattern) != '\\' && text_length(pattern) + 1 < sizeof pattern) text_append(pattern, "\\");
  size_t used = text_length(pattern);
  if (used + text_length(value) >= sizeof pattern) return;  // a cut pattern would name something else
  text_append(pattern, value);

  // A mask in a drive root would take the whole drive: it deletes nothing, not even the
  // files that the listing shows before its first folder.
  if (find_any_char(value, "*?") && is_root_folder(folder)) return;
  DirScan scan;
  scan_set_mask(&scan, pattern);
  FoundFile found;
  while (scan_next(&scan, &found)) {
    os::set_file_attributes(found.name, 0);
    if (found.is_dir && nt_major_version() != 4) os::delete_tree(found.name);
    if (os::get_file_attributes(found.name) == os::kInvalidFileAttributes) continue;
    if (os::delete_file(found.name)) continue;
    move_aside(found.name);
  }
}
