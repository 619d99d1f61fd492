/*
 * Wraps an operating-system file handle with its names, error reporting and an optional read-ahead
 * buffer, and keeps a process-wide table of open files so that close_all_files can close them all,
 * deleting the ones created here. With read-ahead on, logical_ is the position callers see and
 * system_ is the handle's own. Reads are served from the buffer while logical_ lies inside it, and
 * the handle is moved to logical_ only when the disk must be read again. Writing or truncating
 * ends read-ahead for good. Every close bumps close_count, which FilePositionKeeper checks before
 * it restores a saved position.
 */
#include "archive/disk_file.h"

#include <stdint.h>

#include "app/errors.h"
#include "platform/nt_version.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/times.h"

namespace {

// Filled by register_open at the first free slot and emptied by close; a file that fails to close
// during close_all_files keeps its slot.
DiskFile* open_files[kOpenFileSlots];
int close_all_depth;  // non-zero while close_all_files runs

// A failed ReadFile on a device or pipe is retried once with at most this many bytes.
constexpr uint32_t kDeviceReadLimit = 20000;

}  // namespace

DiskFile* open_file_slot(int index) { return open_files[index]; }

void reset_open_files_for_tests() {
  for (DiskFile*& slot : open_files) slot = nullptr;
  close_all_depth = 0;
}

bool close_all_files() { return DiskFile::close_all_files(); }

// A file still open here goes to delete_created if this object created it, which removes it only
// when may_delete allows; otherwise it is just closed.
DiskFile::~DiskFile() {
  if (is_open()) {
    if (created_here)
      delete_created();
    else
      close();
  }
  if (buffer_) mem_free(buffer_);
}

void DiskFile::reset_read_ahead() {
  // A handle just opened or created stands at 0.
  buffer_start_ = 0;
  buffer_size_ = 0;
  logical_ = 0;
  system_ = 0;
}

void DiskFile::store_names(const char* ansi_name, const wchar16* wide) {
  // The names hold 1023 characters plus the terminator; longer ones are cut.
  copy_wide_truncated(wide_name, wide_or_empty(wide), kMaxName);
  // Without an ANSI name the name is converted from the wide one; when that fails it is empty.
  if (ansi_name)
    copy_text_truncated(name, ansi_name, kMaxName);
  else if (!wide || !wide_to_ansi(wide, name, kMaxName))
    name[0] = 0;
}

void DiskFile::register_open() {
  for (DiskFile*& slot : open_files) {
    if (slot == nullptr) {
      slot = this;
      return;
    }
  }
  // All slots taken: the file stays usable but the fatal exit will not see it.
}

bool DiskFile::open(const char* ansi_name, const wchar16* wide, bool for_update, bool share_write) {
  uint32_t access = os::kGenericRead | (for_update ? os::kGenericWrite : 0);
  uint32_t share = os::kShareRead | (share_write ? os::kShareWrite : 0);
  // Cleared first, so that an existing file opened here is never deleted by the destructor or by
  // close_all_files.
  created_here = false;
  os::Handle h;
  if (use_wide(wide))
    h = os::create_file_w(wide, access, share, os::kOpenExisting, os::kFlagSequentialScan);
  else
    h = os::create_file(ansi_name ? ansi_name : "", access, share, os::kOpenExisting, os::kFlagSequentialScan);
  // On failure the handle, names and read-ahead state are left as they were; only created_here has
  // changed.
  if (h == os::kInvalidHandle) return false;
  handle = h;
  reset_read_ahead();
  store_names(ansi_name, wide);
  register_open();
  return true;
}

bool DiskFile::open_or_report(const char* ansi_name, const wchar16* wide) {
  if (open(ansi_name, wide, false, false)) return true;
  OpenErrorMessage(ansi_name ? ansi_name : "");
  return false;
}

bool DiskFile::create(const char* ansi_name, const wchar16* wide) {
  return create_with(ansi_name, wide, os::kCreateAlways);
}

bool DiskFile::create_new(const char* ansi_name, const wchar16* wide) {
  return create_with(ansi_name, wide, os::kCreateNew);
}

bool DiskFile::create_with(const char* ansi_name, const wchar16* wide, uint32_t disposition) {
  uint32_t access = os::kGenericRead | os::kGenericWrite;
  if (use_wide(wide))
    handle = os::create_file_w(wide, access, os::kShareRead, disposition, 0);
  else
    handle = os::create_file(ansi_name ? ansi_name : "", access, os::kShareRead, disposition, 0);
  // created_here and the names are set even when the create failed; is_open then tells the
  // failure.
  created_here = true;
  reset_read_ahead();
  store_names(ansi_name, wide);
  if (!is_open()) return false;
  register_open();
  return true;
}

bool DiskFile::create_or_report(const char* ansi_name, const wchar16* wide) {
  if (create(ansi_name, wide)) return true;
  SetExitCode(ExitCreateError);
  CreateErrorMessage(ansi_name ? ansi_name : "");
  return false;
}

bool DiskFile::close() {
  bool success = true;
  if (is_open()) {
    success = os::close_handle(handle);
    // Outside close_all_files the slot is always freed; inside it a failed close keeps the slot,
    // so the walk can count the file as not closed.
    if (success || close_all_depth == 0) {
      for (DiskFile*& slot : open_files) {
        if (slot == this) {
          slot = nullptr;
          break;
        }
      }
    }
    handle = os::kInvalidHandle;
    reset_read_ahead();
    if (!success && report_errors) {
      close_count++;
      CloseError(name);
    }
  }
  // Counted on every call, even for a file that was not open, so any FilePositionKeeper alive
  // across the call skips its restore.
  close_count++;
  return success;
}

bool DiskFile::delete_created() {
  if (!may_delete) return false;
  if (is_open()) close();
  return delete_name(name, wide_name);
}

int DiskFile::read_raw(void* buffer, uint32_t size) {
  uint32_t n = 0;
  if (os::read_file(handle, buffer, size, &n)) return static_cast<int>(n);
  // A failed read of more than 20000 bytes from a character device or pipe is retried once with
  // exactly 20000, which is not above the limit, so the retry cannot recurse again.
  if (size > kDeviceReadLimit && is_char_or_pipe()) return read_raw(buffer, kDeviceReadLimit);
  return -1;
}

int DiskFile::read(void* buffer, uint32_t size) {
  int n = read_ahead_ && is_open() ? read_ahead_read(buffer, size) : read_raw(buffer, size);
  if (n != -1) return n;
  // With reporting on, ReadError does not return, so -1 reaches the caller only when errors are
  // not reported.
  if (!report_errors) return -1;
  ReadError(name);
}

// Example: with 4096 bytes buffered from 0 and logical_ at 100, a 200-byte read copies buffer
// bytes 100 to 299 and leaves the handle untouched.
int DiskFile::read_ahead_read(void* buffer, uint32_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    if (logical_ >= buffer_start_ && logical_ < buffer_start_ + buffer_size_) {
      uint32_t offset = static_cast<uint32_t>(logical_ - buffer_start_);
      uint32_t n = buffer_size_ - offset < size - done ? buffer_size_ - offset : size - done;
      copy_bytes(out + done, buffer_ + offset, n);
      done += n;
      logical_ += n;
      continue;
    }
    // A failure after some bytes were served returns those; the next read meets it again.
    if (!sync_system_position()) return done > 0 ? static_cast<int>(done) : -1;
    uint32_t want = size - done;
    if (want >= kReadAheadSize) {
      // Large reads go straight into the caller's buffer.
      int n = read_raw(out + done, want);
      if (n == -1) return done > 0 ? static_cast<int>(done) : -1;
      system_ += n;
      logical_ += n;
      return static_cast<int>(done) + n;
    }
    if (!buffer_) buffer_ = static_cast<uint8_t*>(mem_alloc_or_die(kReadAheadSize));
    buffer_size_ = 0;
    int n = read_raw(buffer_, kReadAheadSize);
    if (n == -1) return done > 0 ? static_cast<int>(done) : -1;
    // The fill starts where the handle stands, which sync_system_position has just made equal to
    // logical_, so the requested bytes begin at buffer offset 0.
    buffer_start_ = system_;
    buffer_size_ = static_cast<uint32_t>(n);
    system_ += n;
    uint32_t take = buffer_size_ < want ? buffer_size_ : want;
    copy_bytes(out + done, buffer_, take);
    done += take;
    logical_ += take;
    // A short fill is the end of the file (or all that a device had): like one unbuffered
    // read, this read returns what there was.
    if (buffer_size_ < kReadAheadSize) break;
  }
  return static_cast<int>(done);
}

bool DiskFile::sync_system_position() {
  if (system_ == logical_) return true;
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(logical_) >> 32);
  // A low part equal to the invalid marker can also be a valid position, so the last error is
  // cleared first and only an error set by the call means failure.
  os::set_last_error(os::kErrorSuccess);
  uint32_t low = os::set_file_pointer(handle, static_cast<int32_t>(logical_), &high, os::kFileBegin);
  if (low == os::kInvalidSetFilePointer && os::get_last_error() != os::kErrorSuccess) return false;
  system_ = logical_;
  return true;
}

// A short or empty read leaves the zero the byte started with.
uint8_t DiskFile::read_byte() {
  uint8_t byte = 0;
  read(&byte, 1);
  return byte;
}

bool DiskFile::write(const void* buffer, uint32_t size) {
  if (size == 0) return true;
  // Writing ends the read-ahead: from here on the handle's own position is the position.
  if (read_ahead_) {
    // The handle is moved to the caller's position before the first write, so the bytes land where
    // the reads left off.
    sync_system_position();
    read_ahead_ = false;
    buffer_size_ = 0;
  }
  for (;;) {
    uint32_t written = 0;
    bool ok = os::write_file(handle, buffer, size, &written);
    if (ok || !report_errors) return ok;
    // Cancel ends the process through WriteError; Retry goes round the loop again.
    if (!AskRetryWrite(name)) WriteError(name);
    // Retry the whole buffer; a partial write is rewound first so it is overwritten.
    if (written > 0 && written < size) seek(position() - written, seek_from_start);
  }
}

bool DiskFile::try_seek(int64_t offset, int origin) {
  // A closed file accepts any seek.
  if (!is_open()) return true;
  // Negative offsets from the current position or the end become absolute: at position 100,
  // seek(-7, seek_from_current) becomes 93 from the start.
  if (offset < 0 && origin != seek_from_start) {
    offset += origin == seek_from_current ? position() : length();
    origin = seek_from_start;
  }
  if (read_ahead_ && origin == seek_from_current) {
    // The handle stands elsewhere: from the position the caller sees.
    if (offset > INT64_MAX - logical_) return false;
    offset += logical_;
    origin = seek_from_start;
  }
  // A seek into the bytes in the buffer cannot fail: it only moves the position the
  // caller sees, and the handle follows when data has to be read from elsewhere. Other
  // targets go to the system, which may refuse them (negative, or beyond what the file
  // system can hold).
  if (read_ahead_ && origin == seek_from_start && offset >= buffer_start_ && offset <= buffer_start_ + buffer_size_) {
    // Example: with 100 bytes buffered from 4096, targets 4096 through 4196 only set logical_; at
    // 4196, the buffer's end, the next read refills.
    logical_ = offset;
    return true;
  }
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32);
  os::set_last_error(os::kErrorSuccess);
  uint32_t low = os::set_file_pointer(handle, static_cast<int32_t>(offset), &high, static_cast<uint32_t>(origin));
  bool ok = !(low == os::kInvalidSetFilePointer && os::get_last_error() != os::kErrorSuccess);
  if (ok && read_ahead_) {
    // The system reports the new absolute position in high and low, which is how a seek from the
    // end gives logical_ an absolute value.
    system_ = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    logical_ = system_;
  }
  return ok;
}

bool DiskFile::seek(int64_t offset, int origin) {
  bool ok = try_seek(offset, origin);
  if (!ok && report_errors) SeekError(name);
  return ok;
}

int64_t DiskFile::position() {
  // After a buffer fill the handle stands ahead of the caller, so logical_ is the answer.
  if (read_ahead_ && is_open()) return logical_;
  int32_t high = 0;
  os::set_last_error(os::kErrorSuccess);
  uint32_t low = os::set_file_pointer(handle, 0, &high, os::kFileCurrent);
  if (low == os::kInvalidSetFilePointer && os::get_last_error() != os::kErrorSuccess) {
    // SeekError does not return, so -1 comes back only when errors are not reported.
    if (report_errors) SeekError(name);
    return -1;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

int64_t DiskFile::length() {
  // The keeper restores the caller's position unless the file is closed in between.
  FilePositionKeeper keeper(this);
  seek(0, seek_from_end);
  return position();
}

// Makes the file exactly size bytes long by moving there and setting the end, then rewinds to 0;
// when the target cannot be reached nothing changes.
void DiskFile::reserve_length(int64_t size) {
  if (try_seek(size, seek_from_start)) {
    truncate_here();
    seek(0, seek_from_start);
  }
}

bool DiskFile::truncate_here() {
  // As in write, read-ahead ends, after the handle has been moved to the caller's position so that
  // the end is set there.
  if (read_ahead_) {
    sync_system_position();
    read_ahead_ = false;
    buffer_size_ = 0;
  }
  return os::set_end_of_file(handle);
}

bool DiskFile::set_times(const TimeValue* modification, const TimeValue* creation, const TimeValue* access) {
  os::FileTime write_time, creation_time, access_time;
  const os::FileTime* w = nullptr;
  const os::FileTime* c = nullptr;
  const os::FileTime* a = nullptr;
  // A year of 0 marks a time that is not given; it is passed on as null.
  if (modification && modification->year != 0) {
    time_to_filetime(modification, &write_time);
    w = &write_time;
  }
  if (creation && creation->year != 0) {
    time_to_filetime(creation, &creation_time);
    c = &creation_time;
  }
  if (access && access->year != 0) {
    time_to_filetime(access, &access_time);
    a = &access_time;
  }
  return os::set_file_time(handle, c, a, w);
}

bool DiskFile::set_attributes(uint32_t attributes) { return set_attributes_by_name(name, wide_name, attributes); }

bool DiskFile::set_open_attributes(uint32_t attributes, bool with_mode, uint32_t unix_mode) {
  return is_open() && os::set_open_file_attributes(handle, attributes, with_mode, unix_mode);
}

bool DiskFile::is_char_or_pipe() {
  if (!is_open()) return false;
  uint32_t type = os::get_file_type(handle);
  return type == os::kFileTypeChar || type == os::kFileTypePipe;
}

bool DiskFile::close_all_files() {
  // Raised for the walk so that close keeps the slot of a file that fails to close; the false
  // result then reports it.
  close_all_depth++;
  bool all_closed = true;
  for (DiskFile*& slot : open_files) {
    DiskFile* file = slot;
    if (!file) continue;
    // With reporting off, a failing close or delete returns false instead of ending the process in
    // the middle of the walk.
    file->report_errors = false;
    // A created file that may_delete forbids makes delete_created return false, so it stays open
    // and in its slot.
    bool ok = file->created_here ? file->delete_created() : file->close();
    if (ok)
      slot = nullptr;
    else
      all_closed = false;
  }
  close_all_depth--;
  return all_closed;
}

// Saves the position and the close count; the destructor seeks back only if no close happened in
// between, since after a close the handle no longer has that position.
FilePositionKeeper::FilePositionKeeper(DiskFile* file)
    : file_(file), saved_position_(file->position()), saved_close_count_(file->close_count) {}

FilePositionKeeper::~FilePositionKeeper() {
  if (file_->close_count == saved_close_count_) file_->seek(saved_position_, seek_from_start);
}
