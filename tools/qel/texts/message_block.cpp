/*
 * Turns the installer's text list into the translators' template, and checks and converts an
 * edited template into the block of translated texts. `translation_template` writes a remark and a
 * KEY="TEXT" entry for each text in `installer_texts()`. `build_message_block` reads the file back
 * line by line, matches each key against that same list, validates the entry, converts it to the
 * target code page and collects the lines into a zero-terminated block.
 * `message_marker_offset_seen_by_loader` repeats the installer's scan of a module file, so a
 * caller can tell where the block would be found.
 */
#include "qel/texts/message_block.h"

#include <string.h>

#include <map>

#include "qel/error.h"
#include "qel/format/utf.h"
#include "qel/host/host.h"
#include "qel/texts/installer_texts.h"
#include "ui/texts.h"

namespace qel::texts {

namespace {

// First line of every template and of every block written here; the parser skips it when the
// translator leaves it in.
const char kMarkerLine[] = "***messages***";
// What the installer's scan compares: the first 13 characters of the message marker, and
// the start of the archive's marker block.
const char kLoaderMessageMarker[] = "***messages**";
const uint8_t kLoaderArchiveMarker[] = {'Q', 'e', 'l', '!', 0x1A, 0x07};

// A text as it stands between the quotes of an entry.
std::string escaped(const std::string& text) {
  // The inverse of `unescaped` for the five escapes it reads. All other bytes, including UTF-8
  // sequences, pass through unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      default: out += c;
    }
  }
  return out;
}

// The installer's reading of the escapes.
std::string unescaped(const std::string& text) {
  // Any other escape, such as "\q", stays as written: the backslash is kept and the next character
  // is read on its own. A backslash at the very end is kept as well.
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      char resolved = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == '"' ? '"' : next == '\\' ? '\\' : 0;
      if (resolved) {
        out += resolved;
        i++;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The printf conversions of a text in order ("%s", "%d", "%5.2f"); "%%" is none.
std::vector<std::string> conversions(const std::string& text) {
  // Flags, width, precision and length letters are skipped, and the conversion letter is then
  // included. For "%5.2f", j stops at 'f' and the substring "%5.2f" is taken. A '%' whose flags
  // run to the end of the text, as in "50%", yields just "%".
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    while (j < text.size() && strchr("-+ #0123456789.*hlLqjzt", text[j])) j++;
    found.push_back(text.substr(i, j < text.size() ? j - i + 1 : j - i));
    i = j;
  }
  return found;
}

std::string joined(const std::vector<std::string>& items) {
  // "none" is shown in the mismatch message when a text has no conversions.
  if (items.empty()) return "none";
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "120*100": two numbers of percent around a star.
bool is_scale(const std::string& text) {
  // The star must have digits on both sides, and every other character must be a digit.
  size_t star = text.find('*');
  if (star == std::string::npos || star == 0 || star + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); i++)
    if (i != star && (text[i] < '0' || text[i] > '9')) return false;
  // At most four digits on each side, so stoi cannot overflow. "0120*100" still passes, reading a
  // width of 120.
  if (star > 4 || text.size() - star - 1 > 4) return false;
  int width = std::stoi(text.substr(0, star)), height = std::stoi(text.substr(star + 1));
  return width >= 10 && width <= 1000 && height >= 10 && height <= 1000;
}

// The first character (as "U+XXXX 'c'") of a text that the code page has no form for.
std::string first_unconvertible(const std::string& text, unsigned code_page) {
  // The lead byte gives the sequence length, and each character is converted to the code page on
  // its own, so the first failing one is the one named.
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    std::string character = text.substr(i, length);
    std::string out, error;
    if (!host::utf8_to_code_page(character, code_page, &out, &error)) {
      uint32_t value = lead;
      if (length > 1) {
        // The lead byte's payload bits are masked with 0x7F >> length, and six bits are shifted in
        // from each following byte. For "é" (C3 A9): (0xC3 & 0x1F) << 6 | 0x29 = 0xE9, shown as
        // "U+00E9".
        value = lead & (0x7F >> length);
        for (size_t k = 1; k < character.size(); k++) value = value << 6 | (static_cast<unsigned char>(character[k]) & 0x3F);
      }
      char name[16];
      snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(value));
      return std::string(name) + " \"" + character + "\"";
    }
    i += length;
  }
  // Used when no single character fails on its own.
  return "a character";
}

// A linear search over all installer texts, done once for each entry line.
const InstallerText* known_text(uint32_t key) {
  for (const InstallerText& text : installer_texts())
    if (text.key == key) return &text;
  return nullptr;
}

}  // namespace

std::string translation_template() {
  std::string out;
  out += std::string(kMarkerLine) + "\n";
  out +=
      "; The texts of the Qel installer, one translation per line: KEY=\"TEXT\".\n"
      "; Translate the text between the quotes and keep the key; the remark above each\n"
      "; entry shows the English text and where it is used. An entry left as it is shows\n"
      "; the English text, and lines that start with \";\" are remarks. Inside a text \\n is\n"
      "; a line break, \\t a tab, \\\" a quote and \\\\ a backslash. Keep the % conversions\n"
      "; (%s, %d) of a text in their order. A text has at most 255 bytes in the code page\n"
      "; of the installer, which `qel sfx --texts FILE --codepage N` writes.\n";
  // `first` forces the first heading, so this starting value never decides it.
  TextUse section = TextUse::kLayout;
  std::string dialog;
  bool first = true;
  for (const InstallerText& text : installer_texts()) {
    bool dialog_text = text.use == TextUse::kDialog || text.use == TextUse::kScale;
    // Dialog texts and their scale entry are grouped by dialog name, and every other use is
    // grouped by its use. A new heading appears wherever that group changes.
    if (first || (dialog_text ? !(section == TextUse::kDialog && dialog == text.context) : section != text.use)) {
      out += ";\n";
      if (text.use == TextUse::kString) out += "; == String table\n";
      else if (dialog_text) out += "; == Dialog " + text.context + "\n";
      else if (text.use == TextUse::kConsole) out += "; == The Linux installer's terminal texts\n";
      else out += "; == Layout\n";
    }
    first = false;
    section = dialog_text ? TextUse::kDialog : text.use;
    dialog = dialog_text ? text.context : "";
    // The entry starts with the English source. For a scale entry that source is empty, which the
    // remark describes as unchanged.
    std::string value = text.source;
    switch (text.use) {
      case TextUse::kScale:
        out += "; " + text.where + ": WIDTH*HEIGHT in percent of the English size, such as \"120*100\";"
               " empty: unchanged\n";
        break;
      case TextUse::kLayout:
        out += "; " + text.where + ": \"RTL\" lays every dialog out from right to left, \"LTR\" keeps"
               " left to right\n";
        break;
      default:
        out += "; " + text.where + ": \"" + escaped(text.source) + "\"\n";
    }
    out += key_text(text.key) + "=\"" + escaped(value) + "\"\n";
  }
  return out;
}

// The Windows ANSI and East Asian code pages, 1250 to 1258, and 65001 (UTF-8).
bool is_supported_code_page(unsigned code_page) {
  return code_page == 874 || code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950 ||
         (code_page >= 1250 && code_page <= 1258) || code_page == 65001;
}

MessageBlock build_message_block(const std::string& file_text, unsigned code_page, const std::string& file_name) {
  auto fail = [&](size_t line, const std::string& what) -> QelError {
    return QelError(kExitFatal, file_name + ", line " + std::to_string(line) + ": " + what);
  };
  std::string text = file_text;
  // A UTF-16 byte-order mark of either byte order is refused. A UTF-8 mark is dropped, so that the
  // first key starts at column 0.
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
    throw QelError(kExitFatal, file_name + " is UTF-16 text; save it as UTF-8");
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  MessageBlock block;
  // Block lines end in CRLF, whatever line ends the file used.
  std::string out = std::string(kMarkerLine) + "\r\n";
  std::map<uint32_t, size_t> seen;  // key -> line of its first entry
  size_t line_number = 0;
  // A final '\n' leaves start at the text's size, so no empty extra line is counted.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    line_number++;
    // Only one trailing '\r' (from CRLF) is removed. Any other '\r' in the line is refused below,
    // because it would end the entry in the block.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) throw fail(line_number, "the line holds a zero byte");
    std::u16string ignored;
    if (!format::utf8_to_utf16(line, &ignored)) throw fail(line_number, "the line is not UTF-8 text");
    if (line.find('\r') != std::string::npos) throw fail(line_number, "a carriage return inside the line ends the entry; write \\r");
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    size_t last = line.find_last_not_of(" \t");
    std::string trimmed = line.substr(first, last - first + 1);
    if (trimmed == kMarkerLine) continue;

    // KEY="TEXT": the key at the start of the line, the text up to the last quote.
    bool keyed = line.size() >= 10 && line[8] == '=' && line[9] == '"';
    for (size_t i = 0; keyed && i < 8; i++) keyed = is_hex_digit(line[i]);
    if (!keyed) throw fail(line_number, "neither an entry KEY=\"TEXT\" (the key at the line's start) nor a remark (;)");
    if (last < 10 || line[last] != '"')
      throw fail(line_number, "the text has no closing quote (a text that goes on over lines needs \\n, not a line break)");
    std::string raw = line.substr(10, last - 10);
    // An odd run of backslashes before the closing quote means the installer would read that quote
    // as escaped. For example, raw "a\" ends in one backslash.
    size_t backslashes = 0;
    while (backslashes < raw.size() && raw[raw.size() - 1 - backslashes] == '\\') backslashes++;
    if (backslashes % 2 == 1) throw fail(line_number, "the backslash before the closing quote escapes it; write \\\\ for a backslash");
    std::string key = line.substr(0, 8);
    // The key is lowercased, so the block and the warnings carry one spelling of it. stoul cannot
    // overflow on eight hex digits.
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    uint32_t key_value = static_cast<uint32_t>(std::stoul(key, nullptr, 16));
    std::string translation = unescaped(raw);

    if (const InstallerText* known = known_text(key_value)) {
      // Empty scale values are allowed. Dialog texts go unchecked here, and only string and
      // console texts must keep the English conversions in order.
      if (known->use == TextUse::kScale && !translation.empty() && !is_scale(translation))
        throw fail(line_number, "the size of " + known->context + " is WIDTH*HEIGHT in percent from 10 to 1000, such as \"120*100\"");
      if (known->use == TextUse::kLayout && translation != "LTR" && translation != "RTL")
        throw fail(line_number, "the layout is \"LTR\" or \"RTL\"");
      if ((known->use == TextUse::kString || known->use == TextUse::kConsole) &&
          conversions(translation) != conversions(known->source))
        throw fail(line_number, "the text must keep the % conversions of the English text (" +
                                    joined(conversions(known->source)) + "), in their order; it has " +
                                    joined(conversions(translation)));
    } else {
      // An unknown key only warns and is still written to the block.
      block.warnings.push_back("line " + std::to_string(line_number) + ": " + key +
                               " is not a text of this installer (qel texts lists them)");
    }
    auto earlier = seen.find(key_value);
    if (earlier != seen.end()) {
      // A repeated key warns, but both entries are written. The map records only the line of the
      // first.
      block.warnings.push_back("line " + std::to_string(line_number) + ": " + key + " is also on line " +
                               std::to_string(earlier->second) + "; the installer takes the first");
    } else {
      seen[key_value] = line_number;
    }

    // `converted` keeps the escapes as written for the block, since the installer resolves them
    // itself. `shown` is the unescaped text, and its length is the one checked against
    // kMaxTranslation.
    std::string converted, shown, error;
    if (!host::utf8_to_code_page(raw, code_page, &converted, &error) ||
        !host::utf8_to_code_page(translation, code_page, &shown, &error)) {
      if (error.find("has no form") != std::string::npos)
        error = first_unconvertible(translation, code_page) + " has no form in code page " + std::to_string(code_page);
      throw fail(line_number, error);
    }
    if (shown.size() > kMaxTranslation)
      throw fail(line_number, "the text takes " + std::to_string(shown.size()) + " bytes in code page " +
                                  std::to_string(code_page) + "; the installer shows at most " +
                                  std::to_string(kMaxTranslation));
    out += key + "=\"" + converted + "\"\r\n";
    block.entries++;
  }
  // The limit is checked against the text before the terminating zero is added.
  if (out.size() > kMessageBlockMax)
    throw QelError(kExitFatal, "the translations of " + file_name + " take " + std::to_string(out.size()) +
                                   " bytes; the installer reads at most " + std::to_string(kMessageBlockMax));
  block.bytes.assign(out.begin(), out.end());
  block.bytes.push_back(0);
  return block;
}

long long message_marker_offset_seen_by_loader(const uint8_t* data, size_t size) {
  // The terminator is excluded, so this compares the 13 characters the installer checks.
  const size_t marker_length = sizeof kLoaderMessageMarker - 1;
  // The scan stops where fewer than kMessageScanOverlap bytes remain or beyond
  // kMessageMarkerLastOffset. At each offset the message marker is tested before the archive
  // marker, so an archive marker found earlier gives -1.
  for (size_t p = 0; p + kMessageScanOverlap <= size && p <= kMessageMarkerLastOffset; p++) {
    if (memcmp(data + p, kLoaderMessageMarker, marker_length) == 0) return static_cast<long long>(p);
    if (memcmp(data + p, kLoaderArchiveMarker, sizeof kLoaderArchiveMarker) == 0) return -1;
  }
  return -1;
}

}  // namespace qel::texts
