// `qel a`: create an archive from files and folders.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qel/crypto/password.h"
#include "qel/format/names.h"

namespace qel::commands {

enum class Encryption { kNone, kData, kDataAndHeaders };

// The attributes written for every entry (--host): the running system's own (Unix
// permission bits on Linux, Windows attributes on Windows), or Windows attributes made
// from the permission bits (an installer meant for Windows, built on Linux), or the
// permission bits themselves (only where the system has them).
enum class HostStyle { kNative, kWindows, kUnix };

struct AddOptions {
  std::string archive;             // UTF-8
  std::vector<std::string> paths;  // UTF-8, as given
  int level = 3;                   // 0 stored, 1 to 5 LZ
  std::optional<bool> filters;     // -mf / -mf-; unset: the level's default
  bool text_method = false;        // -mt: PPM blocks instead of LZ
  int ppm_order = 8;               // -mtORDER
  int ppm_memory = 64;             // -mtORDER:MiB
  bool solid = false;
  std::string comment_file;        // empty: no comment
  bool strict_script = false;      // problems the script checker finds are errors
  bool all_times = false;          // creation and access times too, not only modification times
  std::vector<std::string> exclude_masks;
  format::UnicodeForm unicode_form = format::UnicodeForm::kEncoded;
  Encryption encryption = Encryption::kNone;
  // UTF-8; "-": from password_file when named, else QEL_PASSWORD, else asked. Wiped by
  // run_add and when the options go.
  std::string password;
  std::string password_file;
  int key_version = 36;            // 36 or 29: the key derivation's SHA-1 mode
  uint64_t volume_size = 0;        // 0: one archive; else volumes of at most this many bytes
  HostStyle host = HostStyle::kNative;

  AddOptions() = default;
  ~AddOptions() { wipe_string(&password); }
  AddOptions(const AddOptions&) = delete;
  AddOptions& operator=(const AddOptions&) = delete;
};

// Writes the archive (through a temporary file that replaces ARCHIVE at the end). Returns
// kExitSuccess, or kExitWarning when entries were skipped; failures throw QelError and
// leave no archive behind.
int run_add(AddOptions& options);

// The host_os field written for the entries, and their attributes in that style from what
// the system reported (`attributes` in the style of host::host_os_field()). Throws
// QelError for kUnix on a system without permission bits.
uint8_t written_host_os(HostStyle style);
uint32_t written_attributes(HostStyle style, uint32_t attributes, bool folder);

// A size with an optional suffix k, m or g (any case; powers of 1024): "100k" is 102400.
// Throws QelError for anything else, and for 0.
uint64_t parse_volume_size(const std::string& text);

// The names of `count` volumes for ARCHIVE (UTF-8): "dir/name.ext" gives dir/name.part1.ext,
// dir/name.part2.ext, ..., with the extension "qel" when ARCHIVE has none or has an empty
// one, "exe" or "sfx" (as the installer does when it derives the next name); the numbers
// have as many digits as `count`, so that all names sort (part01 ... part12). The installer
// finds every next volume by counting the number up.
std::vector<std::string> volume_names(const std::string& archive, int count);

// The order of the entries in a solid archive: files grouped by type (extension, then
// name, then path, ignoring ASCII case), so that similar files follow each other in the
// shared window; folders after all files, in the order given, which lists every folder
// after its contents. Entries are (stored name, is folder); returns the new order as
// indices.
std::vector<size_t> solid_order(const std::vector<std::pair<std::u16string, bool>>& entries);

// The comment as stored in the "CMT" sub-block. A UTF-16LE text (byte-order mark FF FE)
// and non-ASCII UTF-8 text (with or without its mark) are stored as UTF-16LE, so that
// the installer converts them to the user's code page; ASCII and other 8-bit text are
// stored as they are.
struct CommentData {
  std::vector<uint8_t> bytes;
  bool utf16 = false;
};
CommentData prepare_comment(const std::vector<uint8_t>& file_bytes);

// The name inside the archive for a path given on the command line: the path made
// relative (root, drive, "." and leading ".." elements dropped) with backslashes. Empty
// for paths such as "." whose contents go to the top of the archive. Throws QelError for
// names that are not valid in the host's encoding.
std::u16string stored_name_of(const std::filesystem::path& given);

}  // namespace qel::commands
