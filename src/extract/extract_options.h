// The options that drive an extraction run (built once per run on the stack).
#pragma once

#include "platform/text_list.h"
#include "platform/types.h"

struct ExtractOptions {
  char command[16];                 // "X": extract with full paths
  TextList file_masks;              // "*"
  TextList archive_names;           // the module path
  char password[128];               // set by the header reader for encrypted headers
  char dest_root[kMaxName];         // empty: relative to the current folder
  wchar16 dest_root_w[kMaxName];
  bool restore_security;
  int overwrite_mode;               // 0: ask
  int restore_mtime, restore_ctime, restore_atime;
  bool keep_broken;

  ExtractOptions();
  ~ExtractOptions();  // wipes everything (the password included)
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;
};
