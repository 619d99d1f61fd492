// Paths and names.
//
// Every scan stops at the terminator of its input and never steps over it: next_char treats
// a lead byte right before the terminator as a single-byte character. Every write into a
// destination buffer is bounded by kMaxName (or the size the caller gives).
#include "platform/paths.h"

#include <limits.h>

#include "platform/nt_version.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/times.h"

namespace {

// Characters as unsigned code values, so that bytes above 0x7F compare as themselves.
inline uint32_t code(char c) { return static_cast<uint8_t>(c); }
inline uint32_t code(wchar16 c) { return c; }

// p starts a single-byte character (a lead byte before the terminator counts as one).
inline bool is_single_byte(const char* p) { return next_char(p) == p + 1; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that no file name may hold, apart from control characters and colons.
bool is_reserved_name_char(uint32_t c) {
  return c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"';
}

template <typename C>
const C* find_unit(const C* text, C c) {
  for (; *text; text++)
    if (*text == c) return text;
  return nullptr;
}

// The length of text, counting no further than `limit`.
template <typename C>
size_t length_up_to(const C* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n]) n++;
  return n;
}

// An element made only of dots and blanks: "..", and what Windows trims to it or to "."
// (".. ", ". .", "..."). Such an element names the folder it stands in or the one above.
template <typename C>
bool is_dot_blank_element(const C* begin, const C* end) {
  if (begin == end) return false;
  for (const C* p = begin; p < end; p++)
    if (*p != '.' && *p != ' ') return false;
  return true;
}

// The shared scan of safe_relative_path and safe_relative_path_w, on single bytes or units.
// Each round drops what the round before may have uncovered, until nothing moves.
template <typename C>
const C* safe_start(const C* path) {
  const C* start = path;
  for (;;) {
    const C* round_start = start;
    // An element of dots and blanks ("..", but also ".", ".. ", ". .", wherever it stands,
    // the last element included) is an up-level or same-level reference: it and everything
    // before it are dropped, not resolved, so that nothing names the destination itself or
    // a folder above it.
    for (const C* element = start;;) {
      const C* end = element;
      while (*end && !is_path_separator(code(*end))) end++;
      if (is_dot_blank_element(element, end)) start = *end ? end + 1 : end;
      if (*end == 0) break;
      element = end + 1;
    }
    // Drive letters, server and share names, and leading runs of separators and dots.
    while (*start) {
      const C* s = start;
      if (s[0] != 0 && is_drive_separator(code(s[1]))) s += 2;
      if (s[0] == '\\' && s[1] == '\\') {
        const C* server_end = find_unit(s + 2, static_cast<C>('\\'));
        const C* share_end = server_end ? find_unit(server_end + 1, static_cast<C>('\\')) : nullptr;
        if (share_end) s = share_end + 1;
      }
      const C* after_run = s;
      for (const C* q = s; is_path_separator(code(*q)) || *q == '.'; q++)
        if (is_path_separator(code(*q))) after_run = q + 1;
      if (after_run == start) break;
      start = after_run;
    }
    if (start == round_start) return start;
  }
}

template <typename C>
void copy_tail(const C* tail, C* dest) {
  size_t n = length_up_to(tail, kMaxName - 1);
  // dest may be the path the tail lies in; it never lies above the tail.
  move_bytes(dest, tail, n * sizeof(C));
  dest[n] = 0;
}

// The ANSI form of a wide name into a kMaxName buffer; empty when it cannot be converted.
void ansi_from_wide(const wchar16* wide, char* out) {
  if (!wide_to_ansi(wide, out, kMaxName)) out[0] = 0;
}

}  // namespace

const char* name_part(const char* path) {
  const char* after_separator = nullptr;
  for (const char* p = path; *p;) {
    const char* next = next_char(p);
    if (next == p + 1 && is_path_separator(code(*p))) after_separator = next;
    p = next;
  }
  if (after_separator) return after_separator;
  if (path[0] != 0 && is_drive_separator(code(path[1])) && is_single_byte(path)) return path + 2;
  return path;
}

const wchar16* name_part_w(const wchar16* path) {
  for (size_t i = wide_length_of(path); i > 0; i--)
    if (is_path_separator(path[i - 1])) return path + i;
  if (path[0] != 0 && is_drive_separator(path[1])) return path + 2;
  return path;
}

const char* last_char(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; p = next_char(p)) last = p;
  return last;
}

const char* extension(const char* path) { return find_last_char_dbcs(name_part(path), '.'); }

bool has_extension(const char* path, const char* ext) {
  const char* dot = extension(path);
  return dot && compare_nocase(dot + 1, ext) == 0;
}

bool has_wildcards(const char* name, const wchar16* wide) {
  if (wide && wide[0]) return wide_find(wide, u'*') || wide_find(wide, u'?');
  return name && find_any_char(name, "*?");
}

void path_part(const char* path, char* dest) {
  size_t n = static_cast<size_t>(name_part(path) - path);
  if (n > kMaxName - 1) n = kMaxName - 1;
  move_bytes(dest, path, n);
  dest[n] = 0;
}

void cut_name_part(char* path) {
  size_t n = static_cast<size_t>(name_part(path) - path);
  // With n >= 2 a separator lies at n - 1, unless the name part follows a bare drive
  // ("C:a", n = 2). The separator of a root (C:\a, \a) stays.
  if (n >= 2 && (!is_drive_separator(code(path[1])) || n >= 4)) n--;
  path[n] = 0;
}

const char* safe_relative_path(const char* path, char* dest) {
  const char* start = safe_start(path);
  if (dest) copy_tail(start, dest);
  return start;
}

const wchar16* safe_relative_path_w(const wchar16* path, wchar16* dest) {
  const wchar16* start = safe_start(path);
  if (dest) copy_tail(start, dest);
  return start;
}

namespace {

inline wchar16 upper_ascii(wchar16 c) { return c >= 'a' && c <= 'z' ? static_cast<wchar16>(c - 32) : c; }

// The base of an element (before its first dot, trailing blanks trimmed) is a device name.
bool is_device_base(const wchar16* base, size_t length) {
  static const char* const kThreeLetters[] = {"CON", "PRN", "AUX", "NUL"};
  static const char* const kNumbered[] = {"COM", "LPT"};
  static const char* const kConsole[] = {"CONIN$", "CONOUT$"};
  auto equals = [&](const char* word) {
    size_t n = text_length(word);
    if (n != length) return false;
    for (size_t i = 0; i < n; i++)
      if (upper_ascii(base[i]) != static_cast<wchar16>(word[i])) return false;
    return true;
  };
  for (const char* word : kThreeLetters)
    if (equals(word)) return true;
  for (const char* word : kConsole)
    if (equals(word)) return true;
  if (length == 4) {
    wchar16 digit = base[3];
    bool numbered_digit = (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    for (const char* word : kNumbered) {
      if (!numbered_digit) break;
      if (upper_ascii(base[0]) == word[0] && upper_ascii(base[1]) == word[1] && upper_ascii(base[2]) == word[2])
        return true;
    }
  }
  return false;
}

// The longest device name, in units; a base longer than this (in bytes, for ANSI names
// whose superscript digits may take two bytes) is no device name.
constexpr size_t kLongestDeviceBase = 7;

// The element [begin, end) is a device name, with or without an extension.
bool is_device_element(const wchar16* begin, const wchar16* end) {
  const wchar16* base_end = begin;
  while (base_end < end && *base_end != '.') base_end++;
  while (base_end > begin && base_end[-1] == ' ') base_end--;
  size_t length = static_cast<size_t>(base_end - begin);
  return length <= kLongestDeviceBase && is_device_base(begin, length);
}

bool is_device_element(const char* begin, const char* end) {
  const char* base_end = begin;
  while (base_end < end && *base_end != '.') base_end++;
  while (base_end > begin && base_end[-1] == ' ') base_end--;
  size_t length = static_cast<size_t>(base_end - begin);
  // Superscript digits are one byte in the single-byte code pages and two in UTF-8.
  if (length == 0 || length > kLongestDeviceBase + 1) return false;
  char base[kLongestDeviceBase + 2];
  copy_bytes(base, begin, length);
  base[length] = 0;
  wchar16 wide[kLongestDeviceBase + 2];
  if (!ansi_to_wide(base, wide, kLongestDeviceBase + 2)) return false;
  size_t units = wide_length_of(wide);
  return units <= kLongestDeviceBase && is_device_base(wide, units);
}

// Inserts an underscore at `at` inside `name`, which holds at most kMaxName - 1 characters
// afterwards: a name that is already full loses its last character (for an ANSI name the
// whole last character, never half of a double-byte one).
void insert_underscore(wchar16* name, wchar16* at) {
  size_t length = wide_length_of(name);
  if (length >= kMaxName - 1) length = kMaxName - 2;
  name[length] = 0;
  move_bytes(at + 1, at, (length - static_cast<size_t>(at - name) + 1) * sizeof(wchar16));
  *at = '_';
}

void insert_underscore(char* name, char* at) {
  size_t length = text_length(name);
  if (length >= kMaxName - 1) {
    // Keep the whole characters that end within kMaxName - 2 bytes.
    const char* p = name;
    while (*p && static_cast<size_t>(next_char(p) - name) <= kMaxName - 2) p = next_char(p);
    length = static_cast<size_t>(p - name);
    name[length] = 0;
  }
  move_bytes(at + 1, at, length - static_cast<size_t>(at - name) + 1);
  *at = '_';
}

}  // namespace

void make_reserved_names_safe(char* name, bool devices, bool streams) {
  for (char* element = name; *element;) {
    char* end = element;
    while (*end && !(is_single_byte(end) && is_path_separator(code(*end)))) end = next_char(end);
    if (streams) {
      for (char* p = element; p < end; p = next_char(p))
        if (*p == ':' && is_single_byte(p)) *p = '_';
    }
    if (devices && is_device_element(element, end) && static_cast<size_t>(element - name) < kMaxName - 2) {
      insert_underscore(name, element);
      end = element + 1;
      while (*end && !(is_single_byte(end) && is_path_separator(code(*end)))) end = next_char(end);
    }
    if (*end == 0) break;
    element = end + 1;
  }
}

void make_reserved_names_safe_w(wchar16* name, bool devices, bool streams) {
  for (wchar16* element = name; *element;) {
    wchar16* end = element;
    while (*end && !is_path_separator(*end)) end++;
    if (streams) {
      for (wchar16* p = element; p < end; p++)
        if (*p == ':') *p = '_';
    }
    if (devices && is_device_element(element, end) && static_cast<size_t>(element - name) < kMaxName - 2) {
      insert_underscore(name, element);
      end = element + 1;
      while (*end && !is_path_separator(*end)) end++;
    }
    if (*end == 0) break;
    element = end + 1;
  }
}

bool system_has_device_names() { return os::has_device_names(); }
bool system_has_named_streams() { return os::has_ntfs_data(); }

const char* volume_number_end(const char* name) {
  size_t length = text_length(name);
  if (length == 0) return name;
  // p: the last digit of the name; q: just before the run of digits that p ends.
  const char* p = name + length - 1;
  while (!is_digit(*p) && p > name) p--;
  const char* q = p;
  while (is_digit(*q) && q > name) q--;
  // Another run of digits between that run and the dot before it, but after the first dot
  // of the name part, holds the volume number (backup.part01b3.exe).
  while (q > name && *q != '.') {
    if (is_digit(*q)) {
      const char* dot = find_char_dbcs(name_part(name), '.');
      if (dot && q > dot) p = q;
      break;
    }
    q--;
  }
  return p;
}

bool is_valid_name(const char* name) {
  if (name[0] == 0) return false;
  for (const char* p = name; *p; p = next_char(p)) {
    if (!is_single_byte(p)) continue;
    uint32_t c = code(*p);
    if (c < 32 || is_reserved_name_char(c)) return false;
    if (is_drive_separator(c) && p - name >= 2) return false;
  }
  return true;
}

void make_name_usable(char* name) {
  for (char* p = name; *p; p = next_char(p)) {
    if (!is_single_byte(p)) continue;
    uint32_t c = code(*p);
    if (c < 32 || is_reserved_name_char(c) || (is_drive_separator(c) && p - name >= 2)) *p = '_';
  }
}

char* slashes_to_backslashes(char* source, char* dest, size_t dest_size) {
  char* text = source;
  if (dest && dest != source) {
    size_t n = length_up_to(source, dest_size);
    if (n >= dest_size) {
      if (dest_size > 0) dest[0] = 0;
      return dest;
    }
    copy_bytes(dest, source, n + 1);
    text = dest;
  }
  for (char* p = text; *p; p = next_char(p))
    if (*p == '/') *p = '\\';
  return text;
}

bool is_drive_letter(const char* path) {
  uint8_t upper = oem_upper_char(static_cast<uint8_t>(path[0]));
  return upper >= 'A' && upper <= 'Z' && is_drive_separator(code(path[1]));
}

void path_root(const char* path, char* dest) {
  // Built aside, so that a destination that is the path itself still sees the path.
  char root[kMaxName];
  root[0] = 0;
  if (is_drive_letter(path)) {
    format_text(root, sizeof root, "%c:\\", static_cast<uint8_t>(path[0]));
  } else if (path[0] == '\\' && path[1] == '\\') {
    const char* server_end = find_char(path + 2, '\\');
    if (server_end) {
      const char* share_end = find_char(server_end + 1, '\\');
      size_t n = share_end ? static_cast<size_t>(share_end + 1 - path) : length_up_to(path, kMaxName - 1);
      if (n > kMaxName - 1) n = kMaxName - 1;
      copy_bytes(root, path, n);
      root[n] = 0;
    }
  }
  text_copy(dest, root);
}

uint32_t split_version_suffix(char* name, wchar16* wide, bool cut) {
  uint32_t version = 0;
  char* semicolon = find_last_char_dbcs(name, ';');
  if (semicolon) {
    version = parse_decimal(semicolon + 1);
    if (cut) *semicolon = 0;
  }
  if (wide) {
    wchar16* wide_semicolon = wide_find_last(wide, u';');
    if (wide_semicolon) {
      if (version == 0) version = parse_decimal_w(wide_semicolon + 1);
      if (cut) *wide_semicolon = 0;
    }
  }
  return version;
}

void full_path(const char* name, char* dest) {
  char full[kMaxName];
  // The length written on success; the size needed (more than the buffer) when it does
  // not fit; 0 on failure.
  uint32_t n = os::get_full_path_name(name, kMaxName, full);
  if (n != 0 && n < kMaxName) {
    text_copy(dest, full);
  } else if (dest != name) {
    copy_text_truncated(dest, name, kMaxName);
  }
}

int make_dir(const char* name, const wchar16* wide, uint32_t attributes) {
  bool created = use_wide(wide) ? os::create_directory_w(wide) : os::create_directory(name);
  if (created) {
    set_attributes_by_name(name, wide, attributes);
    return kMakeDirOk;
  }
  uint32_t error = os::get_last_error();
  if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return kMakeDirNoParent;
  return kMakeDirFailed;
}

void create_path(const char* name, const wchar16* wide, bool skip_last) {
  char ansi_prefix[kMaxName];
  wchar16 wide_prefix[kMaxName];
  bool walk_wide = wide && wide[0];
  // Makes the folder before the `only`-th backslash and returns what make_dir gave, or
  // (only < 0) every folder along the path; else the number of backslashes passed.
  auto walk = [&](int only) {
    int passed = 0;
    // The ANSI position steps one ANSI character per step of the walk, on either name.
    const char* ansi = name;
    auto ansi_ended = [&] { return !name || ansi - name >= kMaxName || *ansi == 0; };
    for (size_t i = 0;; i++) {
      bool at_backslash;
      if (walk_wide) {
        if (i >= static_cast<size_t>(kMaxName) || wide[i] == 0) break;
        at_backslash = wide[i] == '\\';
      } else {
        if (ansi_ended()) break;
        at_backslash = *ansi == '\\';
      }
      if (at_backslash && (only < 0 || passed == only)) {
        // i < kMaxName and the ANSI position below kMaxName: both prefixes fit.
        const wchar16* wide_dir = nullptr;
        if (walk_wide) {
          copy_bytes(wide_prefix, wide, i * sizeof(wchar16));
          wide_prefix[i] = 0;
          wide_dir = wide_prefix;
        }
        if (!ansi_ended()) {
          size_t n = static_cast<size_t>(ansi - name);
          copy_bytes(ansi_prefix, name, n);
          ansi_prefix[n] = 0;
        } else {
          ansi_from_wide(wide_prefix, ansi_prefix);
        }
        const int made = make_dir(ansi_prefix, wide_dir, 0);
        if (only >= 0) return made;
      }
      if (at_backslash) passed++;
      if (!ansi_ended()) ansi = next_char(ansi);
    }
    return passed;
  };
  if (skip_last) {
    // Mostly only the folder that holds the name is missing, or a few folders at the end:
    // they are made from the deepest one up until one is made (or is there), and then the
    // ones below it in order.
    int k = walk(INT_MAX) - 1;
    const int last = k;
    while (k >= 0 && walk(k) == kMakeDirNoParent) k--;
    for (int j = k < 0 ? 0 : k + 1; j <= last; j++) walk(j);
    return;
  }
  walk(-1);
  // Without an ANSI name, its stand-in is the ANSI form of the wide name.
  const char* whole = name;
  if (!whole) {
    if (wide)
      ansi_from_wide(wide, ansi_prefix);
    else
      ansi_prefix[0] = 0;
    whole = ansi_prefix;
  }
  if (!is_path_separator(code(*last_char(whole)))) make_dir(whole, wide, 0);
}
