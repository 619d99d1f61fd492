// What the author tool needs from the host system: examining and listing files with their
// attributes and times, reading inputs, writing outputs with 64-bit positions, and a few
// process facts. Windows names go through the wide calls; Linux names are UTF-8 bytes.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/times.h"

namespace qel::host {

namespace fs = std::filesystem;

enum class EntryKind { kFile, kFolder, kOther };

struct EntryInfo {
  EntryKind kind = EntryKind::kOther;
  bool is_link = false;  // a symbolic link; the other fields describe its target
  uint64_t size = 0;
  uint32_t attributes = 0;  // Windows attributes, or the Unix st_mode bits
  os::FileTime mtime = {0, 0};
  os::FileTime ctime = {0, 0};  // creation time
  os::FileTime atime = {0, 0};
  bool has_ctime = false;
  bool has_atime = false;
};

// The host_os value of headers written here, and what `attributes` means with it.
uint8_t host_os_field();

// False with a reason in `error` when the entry cannot be examined.
bool query_entry(const fs::path& path, EntryInfo* info, std::string* error);
// The names of a folder's entries (without . and ..), in the file system's order.
bool list_folder(const fs::path& folder, std::vector<fs::path>* names, std::string* error);
// One name element as UTF-16; false when it is not valid in the host's encoding.
bool element_to_utf16(const fs::path& element, std::u16string* out);
// Paths from and to the tool's UTF-8 texts (command line, messages).
fs::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const fs::path& path);
// Whether two names lead to the same existing file.
bool same_file(const fs::path& a, const fs::path& b);

// A UTC file time as a broken-down local time with its 100-ns remainder.
TimeValue local_time_from_utc(const os::FileTime& utc);

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool open(const fs::path& path, std::string* error);
  // Bytes read (0 at the end), or -1 with the reason in `error`.
  long long read(void* buffer, size_t size, std::string* error);
  void close();

 private:
  intptr_t handle_ = -1;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes without removing
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Creates or truncates the file.
  bool create(const fs::path& path, std::string* error);
  bool write(const void* data, size_t size, std::string* error);
  bool seek(uint64_t position, std::string* error);
  uint64_t position() const { return position_; }
  uint64_t size() const { return size_; }
  bool close(std::string* error);

 private:
  intptr_t handle_ = -1;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// Renames `from` to `to`, replacing `to` when it exists.
bool replace_file(const fs::path& from, const fs::path& to, std::string* error);
bool remove_file(const fs::path& path);
// Adds the execute permission wherever the read permission is (nothing to do on Windows).
bool make_executable(const fs::path& path, std::string* error);

bool stderr_is_terminal();
// Whether the standard output is a terminal (listings shown there are made harmless).
bool stdout_is_terminal();
// The full path of the running program; empty when unknown.
fs::path running_executable();
// ".exe" on Windows, empty elsewhere.
const char* executable_suffix();
// A number that differs between processes running at the same time.
unsigned long process_id();

// UTF-8 text in a Windows code page (65001 keeps UTF-8): glibc's iconv on Linux, the
// system's conversion on Windows. False with the reason in `error` when the code page is
// unknown here or the text holds a character the code page has no form for; never a
// replacement character or a near match.
bool utf8_to_code_page(const std::string& text, unsigned code_page, std::string* out, std::string* error);

}  // namespace qel::host
