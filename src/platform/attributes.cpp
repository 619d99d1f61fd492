// File-system operations on names: attributes, existence, deletion.
#include "platform/os/os.h"
#include "platform/times.h"

// The wide name is used only when use_wide holds, meaning it is non-empty and the system is NT;
// every function here chooses this way.
uint32_t get_attributes(const char* name, const wchar16* wide) {
  return use_wide(wide) ? os::get_file_attributes_w(wide) : os::get_file_attributes(name);
}

bool exists(const char* name, const wchar16* wide) {
  // Any failed query, not only a missing name, counts as absent.
  return get_attributes(name, wide) != os::kInvalidFileAttributes;
}

bool set_attributes_by_name(const char* name, const wchar16* wide, uint32_t attributes) {
  return use_wide(wide) ? os::set_file_attributes_w(wide, attributes) : os::set_file_attributes(name, attributes);
}

bool clear_attributes(const char* name, const wchar16* wide) { return set_attributes_by_name(name, wide, 0); }

bool set_unix_mode(const char* name, const wchar16* wide, uint32_t mode) {
  return use_wide(wide) ? os::set_file_mode_w(wide, mode) : os::set_file_mode(name, mode);
}

bool is_directory_attr(uint32_t attributes) {
  // The invalid value has the directory bit set too, so it is excluded first; otherwise a failed
  // query would read as a folder.
  return attributes != os::kInvalidFileAttributes && (attributes & os::kAttrDirectory) != 0;
}

bool delete_name(const char* name, const wchar16* wide) {
  return use_wide(wide) ? os::delete_file_w(wide) : os::delete_file(name);
}
