// The extraction run: walks the archive from its first block header to its end and turns
// every selected file header into a file or folder below the current folder.
#pragma once

#include <stdint.h>

#include "extract/unpack_io.h"
#include "platform/types.h"

class Archive;
class Unpacker;
class DiskFile;
struct ExtractOptions;
struct FileHeader;

class ExtractRun {
 public:
  UnpackIO io;
  Unpacker* unpacker;                // one decoder for the whole run: solid history persists
  bool prev_extracted = false;       // sub-blocks that follow apply to the last file
  bool verification_found = false;   // the next file header ends the archive
  char dest_name[kMaxName] = {};
  wchar16 dest_name_w[kMaxName] = {};
  char password[128] = {};
  int64_t total_file_count = 0;      // files and folders extracted in the whole run
  char archive_name[kMaxName] = {};
  wchar16 archive_name_w[kMaxName] = {};

  explicit ExtractRun(ExtractOptions* options);
  ~ExtractRun();
  ExtractRun(const ExtractRun&) = delete;
  ExtractRun& operator=(const ExtractRun&) = delete;

  void extract_all();
  void extract_archive(const char* name, const wchar16* name_w);
  // Handles the block just read (header_size is read_header's result); false ends the
  // archive.
  bool extract_current_file(Archive* archive, int header_size);

 private:
  bool extract_file_header(Archive* archive);
  void extract_folder(Archive* archive, bool do_extract);
  ExtractOptions* options_;
  // The current entry was made on a Unix host, with these st_mode bits.
  bool has_unix_mode = false;
  uint32_t unix_mode = 0;
};

// The whole run over the module file: the fixed extraction options, one extraction object,
// every archive named in them.
void run_extraction(const char* module_file);
// The same run for the author tool: any archive (ANSI and wide name), command 'X' (extract)
// or 'T' (test), and a password known beforehand (empty: asked when needed).
void run_extraction_of(const char* archive_name, const wchar16* archive_name_w, char command, const char* password);

// 0 when the header is not selected, else the 1-based number of the mask that selects it.
int is_selected_file(ExtractOptions* options, const FileHeader& header);
void add_archive_name(ExtractOptions* options, const char* name, const wchar16* name_w);
bool next_archive_name(ExtractOptions* options, char* name, wchar16* name_w);

// Creates the output file (`file` non-null) or clears the way for a folder (`file` null),
// asking what to do with an existing file. `name` (1024 characters) may be replaced by a
// new name chosen in the replace question.
bool create_output_file(ExtractOptions* options, DiskFile* file, char* name, wchar16* name_w, uint64_t size,
                        uint32_t dos_time, bool* user_rejected);
// Repairs a clash with an existing file that owns the 8.3 short name equal to the new
// file's long name; true when the existing file was given another short name.
bool fix_short_name_clash(const char* name, const wchar16* name_w);
