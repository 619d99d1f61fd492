// DiskFile: one file handle with the names it was opened under (ANSI and UTF-16).
//
// Every file the program touches goes through it. It chooses between the wide and the ANSI
// system calls, turns failures into reports of the error reporter (most of them fatal),
// keeps a process-wide table of open files so that the fatal exit can close them and
// remove unfinished output, and counts its closes so that a saved position is never
// restored onto a different file.
#pragma once

#include <stdint.h>

#include "platform/os/os.h"
#include "platform/types.h"

struct TimeValue;

enum SeekOrigin { seek_from_start = 0, seek_from_current = 1, seek_from_end = 2 };

class DiskFile {
 public:
  os::Handle handle = os::kInvalidHandle;
  bool created_here = false;   // set by create (even when it fails), cleared by open
  bool may_delete = true;      // delete_created removes the file only when set
  bool report_errors = true;   // failures go to the error reporter
  char name[kMaxName] = {};
  wchar16 wide_name[kMaxName] = {};
  uint32_t close_count = 0;    // incremented by every close

  DiskFile() = default;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  // Not virtual: nothing destroys an Archive through a DiskFile pointer, and the engine
  // has no other use for a table of virtual functions.
  ~DiskFile();

  bool open(const char* ansi_name, const wchar16* wide, bool for_update = false, bool share_write = false);
  bool open_or_report(const char* ansi_name, const wchar16* wide);
  bool create(const char* ansi_name, const wchar16* wide);
  // Creates the file only when nothing stands under the name (the system's own exclusive
  // create; last error kErrorFileExists when something does). created_here and the names
  // as in create.
  bool create_new(const char* ansi_name, const wchar16* wide);
  bool create_or_report(const char* ansi_name, const wchar16* wide);
  bool close();
  bool delete_created();

  bool is_open() const { return handle != os::kInvalidHandle; }
  // Bytes read, 0 at the end of the file, -1 on failure (only when report_errors is clear).
  int read(void* buffer, uint32_t size);
  // A single read with the device fallback; -1 on failure, never reports.
  int read_raw(void* buffer, uint32_t size);
  uint8_t read_byte();
  bool write(const void* buffer, uint32_t size);
  bool try_seek(int64_t offset, int origin);
  bool seek(int64_t offset, int origin);
  int64_t position();
  int64_t length();
  void reserve_length(int64_t size);
  bool truncate_here();
  bool set_times(const TimeValue* modification, const TimeValue* creation, const TimeValue* access);
  bool set_attributes(uint32_t attributes);
  // The attributes, and with `with_mode` the Unix permission bits, through the open handle
  // (before close, without looking the name up again). False where the system cannot do
  // that; set_attributes and set_unix_mode by name after close do the same then.
  bool set_open_attributes(uint32_t attributes, bool with_mode, uint32_t unix_mode);
  bool is_char_or_pipe();
  // Reads go through a buffer of kReadAheadSize bytes: many small reads and the seeks
  // between them (block headers, small files' packed data) cost one system read per
  // buffer instead of a read and a seek each. Positions and results are those of the
  // unbuffered file. For files that are only read (the archive).
  void enable_read_ahead() { read_ahead_ = true; }
  static constexpr uint32_t kReadAheadSize = 65536;

  // Closes every registered file with its reports off; files created here are deleted.
  static bool close_all_files();

 private:
  bool create_with(const char* ansi_name, const wchar16* wide, uint32_t disposition);
  void store_names(const char* ansi_name, const wchar16* wide);
  void register_open();
  // Read-ahead state. `logical_` is the position the caller sees and `system_` the
  // handle's own; the buffer holds the file's bytes [buffer_start_, buffer_start_ +
  // buffer_size_). Both positions are known from the open (0) on, since every seek and
  // read of the file passes through here.
  int read_ahead_read(void* buffer, uint32_t size);
  bool sync_system_position();
  void reset_read_ahead();
  bool read_ahead_ = false;
  uint8_t* buffer_ = nullptr;
  int64_t buffer_start_ = 0;
  uint32_t buffer_size_ = 0;
  int64_t logical_ = 0;
  int64_t system_ = 0;
};

// Saves a file's position and restores it on leaving, unless the file was closed meanwhile.
class FilePositionKeeper {
 public:
  explicit FilePositionKeeper(DiskFile* file);
  ~FilePositionKeeper();
  FilePositionKeeper(const FilePositionKeeper&) = delete;
  FilePositionKeeper& operator=(const FilePositionKeeper&) = delete;

 private:
  DiskFile* file_;
  int64_t saved_position_;
  uint32_t saved_close_count_;
};

// The open-files table (256 slots), for the fatal exit and for tests.
constexpr int kOpenFileSlots = 256;
DiskFile* open_file_slot(int index);
void reset_open_files_for_tests();
