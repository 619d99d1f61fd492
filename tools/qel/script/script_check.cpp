#include "qel/script/script_check.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "qel/commands/add_command.h"
#include "qel/format/utf.h"
#include "ui/script_passes.h"
#include "ui/script_reader.h"

namespace qel::script {

namespace {

constexpr int kShortcutFields = 6;

std::string fold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) begin++;
  while (end > begin && is_blank(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// A word that reads like a keyword: a letter, then letters, digits, "_" or "-".
bool is_word(const std::string& text) {
  if (text.empty() || !isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Edits between two words ignoring ASCII case: insertions, deletions, changes and swaps
// of neighbours, each counting one.
size_t edit_distance(const std::string& a_in, const std::string& b_in) {
  std::string a = fold(a_in), b = fold(b_in);
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The command a misspelt keyword most likely meant; empty when none is close: one edit
// for short words, two from five letters on.
std::string closest_command(const std::string& word) {
  std::string best;
  size_t best_distance = word.size() >= 5 ? 2 : 1;
  for (int i = 0; i < kScriptCommandCount; i++) {
    size_t distance = edit_distance(word, script_command_name(i));
    if (distance <= best_distance && (best.empty() || distance < best_distance)) {
      best = script_command_name(i);
      best_distance = distance;
    }
  }
  return best;
}

bool needs_value(const std::string& command) {
  return command == "Delete" || command == "Title" || command == "Path" || command == "Setup" ||
         command == "Presetup" || command == "Shortcut";
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// A name relative to the destination that can be looked up in the archive: no variable,
// no root, drive or address, no way up; a leading ".\" is dropped.
bool plain_relative(std::string* name) {
  std::string& n = *name;
  std::replace(n.begin(), n.end(), '/', '\\');
  while (n.compare(0, 2, ".\\") == 0) n.erase(0, 2);
  if (n.empty() || n[0] == '\\' || n.find('%') != std::string::npos || n.find(':') != std::string::npos) return false;
  std::string element;
  for (size_t at = 0; at <= n.size(); at++) {
    if (at == n.size() || n[at] == '\\') {
      if (element == "..") return false;
      element.clear();
    } else {
      element += n[at];
    }
  }
  return true;
}

class Checker {
 public:
  Checker(const ArchiveNames* names) : names_(names) {}

  std::vector<ScriptWarning> run(const std::string& script) {
    // The installer's text ends at its first zero.
    std::string text = script.substr(0, script.find('\0'));
    std::vector<char> keyword(kScriptLineSize), value(kScriptLineSize), raw(kScriptLineSize);
    const char* cursor = text.c_str();
    int line = 0;
    for (;;) {
      const char* start = cursor;
      bool has_equals = false;
      cursor = read_script_line(start, keyword.data(), value.data(), &has_equals);
      if (!cursor) break;
      read_script_line(start, raw.data(), nullptr, nullptr);
      line++;
      // After a CR the reader takes the next character as the LF of a CR LF pair, whatever
      // it is: a line ended by a CR alone loses the first character of the next one.
      const char* end = start + strcspn(start, "\r\n");
      if (end[0] == '\r' && end[1] != '\n' && end[1] != 0)
        warn(line, "the line ends in a CR without LF: the installer drops the first character of the next line");
      Line l{line, keyword.data(), raw.data(), has_equals, ""};
      if (has_equals) l.value = l.raw.substr(l.raw.find('=') + 1);
      if (block_.open)
        block_line(l);
      else
        ordinary_line(l);
    }
    if (block_.open && (block_.braced || block_.holds_commands))
      warn(block_.line, "the block of " + block_.command + " has no \"}\" line: it takes in the rest of the script");
    if (temp_mode_line_ && !setup_)
      warn(temp_mode_line_,
           "TempMode without Setup: the files go to a temporary folder that is removed at the end, and no program "
           "runs from it");
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [](const ScriptWarning& a, const ScriptWarning& b) { return a.line < b.line; });
    return warnings_;
  }

 private:
  struct Line {
    int number;
    std::string keyword;  // before the first "=", as the installer compares it
    std::string raw;      // the whole line, nothing expanded
    bool has_equals;
    std::string value;    // after the first "=", nothing expanded
  };
  struct Block {
    bool open = false;
    bool braced = false;        // its first line was "{"
    bool has_text = false;      // a line was taken in
    bool holds_commands = false;
    int line = 0;               // of its command
    std::string command;
  };

  void warn(int line, const std::string& text) { warnings_.push_back({line, text}); }

  // A block takes lines up to one that starts with "}"; "{" lines are skipped until it
  // holds text. Each of its lines is read again as a command line by the installer.
  void block_line(const Line& l) {
    if (!block_.has_text && l.raw[0] == '{') {
      block_.braced = true;
      return;
    }
    if (l.raw[0] == '}') {
      block_ = Block();
      return;
    }
    block_.has_text = true;
    int command = find_script_command(l.keyword.c_str());
    if (command >= 0) {
      block_.holds_commands = true;
      check_command(command, l, true);
    }
  }

  void ordinary_line(const Line& l) {
    int command = find_script_command(l.keyword.c_str());
    if (command >= 0) {
      check_command(command, l, false);
      return;
    }
    if (l.raw[0] == '{') {
      warn(l.number, "a \"{\" line outside a block: only Text without \"=\" and License are followed by a block");
      return;
    }
    if (l.raw[0] == '}') {
      warn(l.number, "a \"}\" line that closes no block");
      return;
    }
    std::string keyword = trim(l.keyword);
    if (l.has_equals) {
      int trimmed = find_script_command(keyword.c_str());
      if (trimmed >= 0) {
        std::string name = script_command_name(trimmed);
        warn(l.number, "spaces around \"=\": the line is a remark, not " + name + " (write " + name + "=" +
                           trim(l.value) + ")");
      } else if (is_word(keyword)) {
        unknown_command(l.number, keyword, true);
      }
      return;
    }
    std::string text = trim(l.raw);
    if (text.empty()) return;
    int trimmed = find_script_command(text.c_str());
    if (trimmed >= 0) {
      warn(l.number, "spaces around " + std::string(script_command_name(trimmed)) +
                         ": the line is a remark, not the command");
      return;
    }
    size_t space = text.find_first_of(" \t");
    std::string first = text.substr(0, space);
    int leading = find_script_command(first.c_str());
    if (leading >= 0 && space != std::string::npos) {
      std::string name = script_command_name(leading);
      warn(l.number, "missing \"=\" after " + name + ": the line is a remark, not the command");
      return;
    }
    // A lone word is a remark unless it is close to a command name.
    if (is_word(text) && !closest_command(text).empty()) unknown_command(l.number, text, false);
  }

  void unknown_command(int line, const std::string& word, bool has_equals) {
    std::string suggestion = closest_command(word);
    warn(line, "unknown command " + in_quotes(word) +
                   (suggestion.empty() ? "" : " (did you mean " + in_quotes(suggestion) + "?)") +
                   ": the line is ignored");
    // The block the author meant to give follows: its lines are text, not more problems.
    if (suggestion == "License" || (suggestion == "Text" && !has_equals)) open_block(line, suggestion);
  }

  void open_block(int line, const std::string& command) {
    block_ = Block();
    block_.open = true;
    block_.line = line;
    block_.command = command;
  }

  void check_command(int command, const Line& l, bool in_block) {
    const std::string name = script_command_name(command);
    if (l.has_equals && !l.value.empty() && l.value[0] == '=')
      warn(l.number, "doubled \"=\": the value of " + name + " starts with \"=\"");
    else if (l.has_equals && !l.value.empty() && is_blank(l.value[0]))
      warn(l.number, "spaces after \"=\": the value of " + name + " starts with a space");
    if (needs_value(name) && trim(l.value).empty()) {
      warn(l.number, l.has_equals ? name + " without a value" : name + " without \"=\" and a value");
      if (name == "Setup") setup_ = true;
      return;
    }
    if (name == "Silent") {
      check_digit_value(l, name, "0123456789", "a digit from 0 to 9", "2");
    } else if (name == "Overwrite") {
      check_digit_value(l, name, "012", "0, 1 or 2", "");
    } else if (name == "Setup" || name == "Presetup") {
      if (name == "Setup") setup_ = true;
      check_program(l, name);
    } else if (name == "Shortcut") {
      check_shortcut(l);
    } else if (name == "TempMode") {
      if (!temp_mode_line_) temp_mode_line_ = l.number;
    }
    bool takes_block = (name == "Text" && !l.has_equals) || name == "License";
    if (takes_block && !in_block) open_block(l.number, name);
  }

  // Silent and Overwrite act on the first character of their value alone.
  void check_digit_value(const Line& l, const std::string& name, const char* digits, const char* wanted,
                         const char* other_reading) {
    const std::string& v = l.value;
    if (v.empty() || (v.size() == 1 && strchr(digits, v[0]))) return;
    if (strchr(digits, v[0]))
      warn(l.number, name + " takes " + wanted + ": only the first character counts, so " + name + "=" + v +
                         " is read as " + name + "=" + v[0]);
    else if (*other_reading)
      warn(l.number, name + " takes " + wanted + ": " + in_quotes(v) + " is read as " + name + "=" + other_reading);
    else
      warn(l.number, name + " takes " + wanted + ": " + in_quotes(v) + " changes nothing");
  }

  // `program`: the installer also runs NAME.exe for a NAME without it.
  bool in_archive(std::string name, bool program = false) const {
    if (!plain_relative(&name)) return true;  // not ours to judge
    return names_->contains(name) || (program && names_->contains(name + ".exe"));
  }

  // The program is the value up to its first space, or the quoted part of a value that
  // starts with a quote.
  void check_program(const Line& l, const std::string& name) {
    if (!names_) return;
    std::string v = trim(l.value);
    std::string file;
    if (v[0] == '"') {
      file = v.substr(1, v.find('"', 1) == std::string::npos ? std::string::npos : v.find('"', 1) - 1);
    } else {
      file = v.substr(0, v.find(' '));
    }
    // "setup.exe/s": the options may follow the name without a space.
    size_t slash = file.find('/');
    if (in_archive(file, true) || (slash != std::string::npos && slash > 0 && in_archive(file.substr(0, slash), true)))
      return;
    warn(l.number, name + " runs " + in_quotes(file) + ", which is not in the archive");
  }

  void check_shortcut(const Line& l) {
    std::vector<char> buffer(l.value.begin(), l.value.end());
    buffer.push_back(0);
    std::vector<char> field(kScriptLineSize);
    std::string fields[kShortcutFields];
    const char* cursor = buffer.data();
    for (std::string& f : fields) {
      cursor = split_script_fields(cursor, field.data());
      f = field.data();
    }
    if (cursor && *cursor) warn(l.number, "Shortcut has more than six fields: the rest is ignored");
    const char* form = " (Shortcut=LOCATION,FILE[,FOLDER,DESCRIPTION,NAME,ICON])";
    if (fields[0].empty()) {
      warn(l.number, std::string("Shortcut without a location") + form);
    } else {
      check_location(l.number, fields[0]);
    }
    if (fields[1].empty()) {
      warn(l.number, std::string("Shortcut without a file") + form);
      return;
    }
    if (!names_) return;
    // As the installer finds the file: the quoted part, or the whole field, or the text
    // before a space or "/" that names a file (the rest being arguments).
    const std::string& target = fields[1];
    if (target[0] == '"') {
      size_t close = target.find('"', 1);
      std::string file = target.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (!in_archive(file)) warn(l.number, "Shortcut points to " + in_quotes(file) + ", which is not in the archive");
      return;
    }
    if (in_archive(target)) return;
    for (size_t at = 0; at < target.size(); at++)
      if ((target[at] == ' ' || target[at] == '/') && at > 0 && in_archive(target.substr(0, at))) return;
    warn(l.number, "Shortcut points to " + in_quotes(target) + ", which is not in the archive");
  }

  // The installer goes by the first letter: P Programs, S Start menu, T Startup, anything
  // else the desktop.
  void check_location(int line, const std::string& location) {
    std::string folded = fold(location);
    static const char* const kKnown[] = {"p", "s", "t", "d", "programs", "startmenu", "start menu", "desktop"};
    for (const char* known : kKnown)
      if (folded == known) return;
    if (folded == "startup") {
      warn(line, "Shortcut location \"Startup\" is read by its first letter as the Start menu; the Startup folder "
                 "is T");
    } else if (folded[0] == 'p' || folded[0] == 's' || folded[0] == 't' || folded[0] == 'd') {
      std::string meaning = folded[0] == 'p'   ? "the Programs folder"
                            : folded[0] == 's' ? "the Start menu"
                            : folded[0] == 't' ? "the Startup folder"
                                               : "the desktop";
      warn(line, "Shortcut location " + in_quotes(location) + " is read by its first letter as " + meaning +
                     " (write P, S, T or D)");
    } else {
      warn(line, "unknown Shortcut location " + in_quotes(location) +
                     ": the desktop is used (P Programs, S Start menu, T Startup, D desktop)");
    }
  }

  const ArchiveNames* names_;
  std::vector<ScriptWarning> warnings_;
  Block block_;
  int temp_mode_line_ = 0;
  bool setup_ = false;
};

}  // namespace

void ArchiveNames::add(const std::string& utf8_name) {
  std::string name = fold(utf8_name);
  std::replace(name.begin(), name.end(), '/', '\\');
  // The folders on the way exist too.
  for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
    names_.insert(name.substr(0, at));
  names_.insert(name);
}

bool ArchiveNames::contains(const std::string& utf8_name) const {
  std::string name = fold(utf8_name);
  std::replace(name.begin(), name.end(), '/', '\\');
  return names_.count(name) != 0;
}

std::vector<ScriptWarning> check_script(const std::string& text, const ArchiveNames* names) {
  return Checker(names).run(text);
}

std::string script_text_of_file(const std::vector<uint8_t>& file_bytes) {
  commands::CommentData comment = commands::prepare_comment(file_bytes);
  if (!comment.utf16) return std::string(comment.bytes.begin(), comment.bytes.end());
  std::u16string wide;
  for (size_t i = 0; i + 1 < comment.bytes.size(); i += 2)
    wide += static_cast<char16_t>(comment.bytes[i] | comment.bytes[i + 1] << 8);
  return format::utf16_to_utf8(wide);
}

void print_script_warnings(const std::string& file_name, const std::vector<ScriptWarning>& warnings, bool strict) {
  for (const ScriptWarning& w : warnings)
    fprintf(stderr, "%s:%d: %s: %s\n", file_name.c_str(), w.line, strict ? "error" : "warning", w.text.c_str());
  fflush(stderr);
}

}  // namespace qel::script
