/*
 * Drives an extraction: run_extraction_of fills an ExtractOptions on its stack, an ExtractRun
 * built over it walks each archive name in turn, and extract_archive reads block headers until
 * extract_current_file returns false. The run keeps one Unpacker for every archive and copies the
 * options' password into its own buffer, wiped on destruction. A run that extracts no file or
 * folder ends with a warning exit code.
 */
#include "extract/extract_run.h"

#include "app/errors.h"
#include "archive/archive.h"
#include "crypt/wipe.h"
#include "extract/crc32.h"
#include "extract/extract_options.h"
#include "platform/dir_scan.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "unpack/unpacker.h"

ExtractRun::ExtractRun(ExtractOptions* options) : options_(options) {
  io.command_letter = options->command[0];
  // Created once and bound to io, so its decoding state carries over from item to item and from
  // archive to archive.
  unpacker = create_object<Unpacker>(&io);
  unpacker->init();
  // The names of one folder mostly come together (the folders' own entries after their
  // files): the folder of the last name stays open for the next one.
  os::keep_folder_open(true);
}

ExtractRun::~ExtractRun() {
  os::keep_folder_open(false);
  destroy_object(unpacker);
  wipe_secret(password, sizeof password);
}

void add_archive_name(ExtractOptions* options, const char* name, const wchar16* name_w) {
  options->archive_names.add(name, name_w);
}

bool next_archive_name(ExtractOptions* options, char* name, wchar16* name_w) {
  return options->archive_names.next_into(name, name_w, kMaxName);
}

int is_selected_file(ExtractOptions* options, const FileHeader& header) {
  // A name of kMaxName characters or more, in either form, is never selected, whatever the masks.
  if (text_length(header.file_name) >= kMaxName || wide_length_of(header.file_name_w) >= kMaxName) return 0;
  options->file_masks.rewind();
  // Masks are counted from 1: with masks "*.txt" then "*", a file "a.bin" returns 2.
  int number = 0;
  while (const char* mask = options->file_masks.next()) {
    number++;
    if (match_name(mask, header.file_name)) return number;
  }
  return 0;
}

void ExtractRun::extract_all() {
  options_->archive_names.rewind();
  while (next_archive_name(options_, archive_name, archive_name_w)) extract_archive(archive_name, archive_name_w);
  if (total_file_count == 0) SetExitCode(ExitWarning);
}

void ExtractRun::extract_archive(const char* name, const wchar16* name_w) {
  Archive archive(options_);
  if (!archive.open_or_report(name, name_w)) {
    SetExitCode(ExitOpenError);
    return;
  }
  if (!archive.is_archive(true)) {
    // A file that is not an archive sets a warning only when its name has the "qel" extension; any
    // other such file is passed over without a code.
    if (has_extension(name, "qel")) SetExitCode(ExitWarning);
    return;
  }
  // A failed encrypted header closes the file.
  if (!archive.is_open()) return;

  io.archive_size = archive.length();
  if (options_->password[0]) copy_text_truncated(password, options_->password, sizeof password);
  io.continued_in_next = false;
  prev_extracted = false;
  verification_found = false;

  for (;;) {
    int header_size = archive.read_header();
    if (!extract_current_file(&archive, header_size)) break;
  }
}

void run_extraction_of(const char* archive_name, const wchar16* archive_name_w, char command, const char* password) {
  ResetErrors();
  build_crc_table();
  ExtractOptions options;
  options.command[0] = command;
  options.command[1] = 0;
  options.file_masks.add("*");
  options.archive_names.add(archive_name, archive_name_w);
  options.restore_security = true;
  options.restore_mtime = 1;
  if (password) copy_text_truncated(options.password, password, sizeof options.password);
  ExtractRun* run = create_object<ExtractRun>(&options);
  run->extract_all();
  destroy_object(run);
}

void run_extraction(const char* module_file) { run_extraction_of(module_file, nullptr, 'X', nullptr); }
