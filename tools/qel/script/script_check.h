// The script checker of `qel a -z` and `qel check-script`: the installation script read
// line by line with the installer's own reader, and every line that the installer would
// silently ignore or read differently from what its author meant reported with its line
// number:
//   - a keyword that is no command but looks like one (a single word before "=", or a
//     lone word close to a command name), with the closest command name suggested;
//   - a command without its "=" or value, a doubled "=", spaces around "=" (or after
//     the keyword), which make the installer read the line as a remark;
//   - "{" and "}" lines that open or close no block, and a block left open;
//   - Silent and Overwrite values the installer reads otherwise than written;
//   - Shortcut lines without a location or file, or with an unknown location;
//   - Setup, Presetup and Shortcut targets missing from the archive, when they are plain
//     relative names and the archive's names are known;
//   - TempMode without Setup.
// Lines inside a Text or License block are text, and are checked only when they are
// commands: the installer reads every block line again as a command line.
#pragma once

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

namespace qel::script {

struct ScriptWarning {
  int line = 0;  // 1-based, counted as the installer counts lines
  std::string text;
};

// The names stored in an archive, for the target checks: backslashes, ASCII letters in
// lower case (the installer runs on file systems that ignore case).
class ArchiveNames {
 public:
  void add(const std::string& utf8_name);
  bool contains(const std::string& utf8_name) const;
  bool empty() const { return names_.empty(); }

 private:
  std::set<std::string> names_;
};

// The warnings for `text` (the script as the installer reads it: 8-bit text, here UTF-8),
// in line order. `names` null: the targets are not checked.
std::vector<ScriptWarning> check_script(const std::string& text, const ArchiveNames* names);

// The script text of a comment file as `qel a -z` stores it, converted to the form the
// installer reads (UTF-16 files and UTF-8 text become UTF-8).
std::string script_text_of_file(const std::vector<uint8_t>& file_bytes);

// Prints the warnings as "FILE:LINE: warning: TEXT" (or "error" when `strict`) on
// standard error.
void print_script_warnings(const std::string& file_name, const std::vector<ScriptWarning>& warnings, bool strict);

}  // namespace qel::script
