/*
 * Construction sets every option empty or off; destruction zeroes the password through a volatile
 * pointer, empties both name lists and zeroes the command and destination buffers.
 */
#include "extract/extract_options.h"

#include "platform/runtime.h"

ExtractOptions::ExtractOptions() {
  command[0] = 0;
  password[0] = 0;
  dest_root[0] = 0;
  dest_root_w[0] = 0;
  restore_security = false;
  overwrite_mode = 0;
  restore_mtime = restore_ctime = restore_atime = 0;
  keep_broken = false;
}

ExtractOptions::~ExtractOptions() {
  // The password must not outlive the run.
  volatile char* p = password;
  for (size_t i = 0; i < sizeof password; i++) p[i] = 0;
  file_masks.clear();
  archive_names.clear();
  fill_bytes(command, 0, sizeof command);
  fill_bytes(dest_root, 0, sizeof dest_root);
  fill_bytes(dest_root_w, 0, sizeof dest_root_w);
}
