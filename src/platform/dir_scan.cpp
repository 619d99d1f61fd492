// Directory scanning (find-first/find-next over a mask or one exact name) and the matching
// of archived names against masks.
#include "platform/dir_scan.h"

#include "platform/nt_version.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/times.h"

namespace {

// Units of the name fields in the find records, including the terminator.
constexpr int kFindNameUnits = 260;
constexpr int kFindShortNameUnits = 14;

// Conversions that leave an empty text when the result does not fit or cannot be made.
void to_wide_or_empty(const char* text, wchar16* out) {
  if (!ansi_to_wide(text, out, kMaxName)) out[0] = 0;
}
void to_ansi_or_empty(const wchar16* wide, char* out) {
  if (!wide_to_ansi(wide, out, kMaxName)) out[0] = 0;
}

// The search record's fields that do not depend on the character width. The times in
// local time come from the raw UTC ones.
template <typename FindData>
void fill_common(const FindData& data, FoundFile* found) {
  found->size = (static_cast<uint64_t>(data.size_high) << 32) | data.size_low;
  found->attributes = data.attributes;
  found->creation_ft = data.creation_time;
  found->access_ft = data.access_time;
  found->write_ft = data.write_time;
  time_from_filetime(&found->mtime, &data.write_time);
  time_from_filetime(&found->ctime, &data.creation_time);
  time_from_filetime(&found->atime, &data.access_time);
  found->dos_time = time_to_dos(&found->mtime);
}

os::Handle find_entry_wide(os::Handle handle, const char* name, const wchar16* wide, FoundFile* found) {
  // The search name is copied: the caller may pass the names of `found` itself.
  wchar16 search[kMaxName];
  if (wide && wide[0]) {
    copy_wide_truncated(search, wide, kMaxName);
  } else {
    to_wide_or_empty(name ? name : "", search);
  }

  os::FindDataW data;
  if (handle == os::kInvalidHandle) {
    handle = os::find_first_file_w(search, &data);
    if (handle == os::kInvalidHandle) {
      uint32_t code = os::get_last_error();
      found->error = code != os::kErrorFileNotFound && code != os::kErrorPathNotFound && code != os::kErrorNoMoreFiles;
      return os::kInvalidHandle;
    }
  } else if (!os::find_next_file_w(handle, &data)) {
    found->error = os::get_last_error() != os::kErrorNoMoreFiles;
    return os::kInvalidHandle;
  }
  data.name[kFindNameUnits - 1] = 0;
  data.alternate_name[kFindShortNameUnits - 1] = 0;

  // The folder part of the search name (at most kMaxName - 1 units) followed by the entry's
  // name, cut to fit the buffer.
  size_t folder_units = static_cast<size_t>(name_part_w(search) - search);
  copy_bytes(found->wide_name, search, folder_units * sizeof(wchar16));
  copy_wide_truncated(found->wide_name + folder_units, data.name, kMaxName - folder_units);
  to_ansi_or_empty(found->wide_name, found->name);
  to_ansi_or_empty(data.alternate_name, found->short_name);
  fill_common(data, found);
  if (is_plain_ascii_w(found->wide_name)) found->wide_name[0] = 0;
  return handle;
}

os::Handle find_entry_ansi(os::Handle handle, const char* name, const wchar16* wide, FoundFile* found) {
  char search[kMaxName];
  if (name && name[0]) {
    copy_text_truncated(search, name, kMaxName);
  } else if (wide) {
    to_ansi_or_empty(wide, search);
  } else {
    search[0] = 0;
  }

  os::FindDataA data;
  if (handle == os::kInvalidHandle) {
    handle = os::find_first_file(search, &data);
    if (handle == os::kInvalidHandle) {
      uint32_t code = os::get_last_error();
      found->error = code != os::kErrorFileNotFound && code != os::kErrorPathNotFound;
      return os::kInvalidHandle;
    }
  } else if (!os::find_next_file(handle, &data)) {
    found->error = os::get_last_error() != os::kErrorNoMoreFiles;
    return os::kInvalidHandle;
  }
  data.name[kFindNameUnits - 1] = 0;
  data.alternate_name[kFindShortNameUnits - 1] = 0;

  size_t folder_bytes = static_cast<size_t>(name_part(search) - search);
  copy_bytes(found->name, search, folder_bytes);
  copy_text_truncated(found->name + folder_bytes, data.name, kMaxName - folder_bytes);
  to_wide_or_empty(found->name, found->wide_name);
  copy_text_truncated(found->short_name, data.alternate_name, kMaxName);
  fill_common(data, found);
  if (is_plain_ascii(found->name)) found->wide_name[0] = 0;
  return handle;
}

// One byte uppercased on its own, in the user's locale.
uint8_t upper(char c) { return os::char_upper(static_cast<uint8_t>(c)); }

bool folder_entry(const char* name) { return text_equal(name, ".") == 0 || text_equal(name, "..") == 0; }

}  // namespace

DirScan::DirScan() : first(true), find_handle(os::kInvalidHandle) {
  mask[0] = 0;
  wide_mask[0] = 0;
}

DirScan::~DirScan() {
  if (find_handle != os::kInvalidHandle) os::find_close(find_handle);
}

void scan_set_mask(DirScan* scan, const char* mask) {
  copy_text_truncated(scan->mask, mask, kMaxName);
  if (scan->wide_mask[0] == 0) to_wide_or_empty(scan->mask, scan->wide_mask);
  scan->first = true;
}

bool scan_next(DirScan* scan, FoundFile* found) {
  for (;;) {
    found->error = false;
    if (scan->mask[0] == 0) return false;
    if (scan->first) {
      // A search still open from an earlier mask would otherwise be lost.
      if (scan->find_handle != os::kInvalidHandle) os::find_close(scan->find_handle);
      scan->find_handle = find_entry(os::kInvalidHandle, scan->mask, scan->wide_mask, found);
      if (scan->find_handle == os::kInvalidHandle) return false;
    } else {
      os::Handle next = find_entry(scan->find_handle, scan->mask, scan->wide_mask, found);
      if (next == os::kInvalidHandle) return false;
      scan->find_handle = next;
    }
    found->is_dir = is_directory_attr(found->attributes);
    scan->first = false;
    if (!folder_entry(name_part(found->name))) return true;
  }
}

bool find_one(const char* name, const wchar16* wide, FoundFile* found) {
  if (has_wildcards(name, wide)) return false;
  os::Handle handle = find_entry(os::kInvalidHandle, name, wide, found);
  bool found_entry = handle != os::kInvalidHandle;
  if (found_entry) os::find_close(handle);
  // The attributes are those of the entry only when one was found.
  found->is_dir = found_entry && is_directory_attr(found->attributes);
  return found_entry;
}

os::Handle find_entry(os::Handle handle, const char* name, const wchar16* wide, FoundFile* found) {
  if (nt_major_version() != 0) return find_entry_wide(handle, name, wide, found);
  return find_entry_ansi(handle, name, wide, found);
}

namespace {

// match_wildcards, theory of operation. The rules try, at each asterisk, every later
// position of the name for the rest of the mask; tried plainly, a mask such as
// "*a*a*a*a*b" against a long name takes time exponential in the number of asterisks.
// But whether the rest of the mask after asterisk number s matches at some position at
// or after p depends on (s, p) alone, so each such answer is written into a table the
// first time it is worked out and read from there afterwards. Every (asterisk, position)
// pair is then settled once, by one walk of the plain characters up to the next
// asterisk: the time is bounded by (asterisks) x (name length) x (mask length), never
// exponential, and the results are exactly those of the plain rules.
class WildcardMatch {
 public:
  // `table` holds asterisks x (name length + 1) bytes, zeroed.
  WildcardMatch(const char* name, size_t name_length, uint8_t* table)
      : name_(name), stride_(name_length + 1), table_(table) {}

  // The mask from `mask` (whose first asterisk, if any, is number `star`) against the name
  // from `name`.
  bool walk(const char* mask, const char* name, size_t star) {
    for (;;) {
      uint8_t m = upper(*mask);
      if (m == 0) return *name == 0;
      if (m == '?') {
        if (*name == 0) return false;
        mask++, name++;
        continue;
      }
      if (m == '*') return after_star(mask + 1, name, star);
      if (m == upper(*name)) {
        mask++, name++;
        continue;
      }
      // A mask ending in "." or ".*" also accepts a name without an extension.
      if (m == '.' && *name == 0) {
        mask++;
        continue;
      }
      return false;
    }
  }

 private:
  enum : uint8_t { kUnknown = 0, kNoMatch = 1, kMatch = 2 };

  bool after_star(const char* rest, const char* name, size_t star) {
    if (*rest == 0) return true;
    if (*rest == '.') {
      if (rest[1] == '*' && rest[2] == 0) return true;
      const char* dot = find_char(name, '.');
      if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
      // A plain extension against a name with one dot left: compare the extensions.
      if (dot && !find_any_char(rest, "*?") && !find_char(dot + 1, '.'))
        return compare_nocase(rest + 1, dot + 1) == 0;
      if (dot) name = dot;
    }
    return rest_matches_from(rest, name, star);
  }

  // Whether `rest` (the mask after asterisk `star`) matches the name at some position from
  // `from` up to the last character; the empty tail is not tried.
  bool rest_matches_from(const char* rest, const char* from, size_t star) {
    uint8_t* known = table_ + star * stride_;
    size_t first = static_cast<size_t>(from - name_);
    size_t p = first;
    uint8_t answer = kNoMatch;
    for (; name_[p] != 0; p++) {
      if (known[p] != kUnknown) {
        answer = known[p];
        break;
      }
      if (walk(rest, name_ + p, star + 1)) {
        answer = kMatch;
        known[p] = kMatch;
        break;
      }
    }
    // Every position tried before the answer shares it: the rest matched at none of them.
    for (size_t q = first; q < p; q++) known[q] = answer;
    return answer == kMatch;
  }

  const char* name_;
  size_t stride_;
  uint8_t* table_;
};

// The table on the stack for the usual masks and names.
constexpr size_t kStackTable = 1024;

}  // namespace

bool match_wildcards(const char* mask, const char* name) {
  size_t stars = 0;
  for (const char* m = mask; *m; m++)
    if (*m == '*') stars++;
  size_t name_length = text_length(name);
  size_t size = stars * (name_length + 1);
  uint8_t stack_table[kStackTable];
  uint8_t* table = size <= kStackTable ? stack_table : static_cast<uint8_t*>(mem_alloc_or_die(size));
  fill_bytes(table, 0, size);
  WildcardMatch match(name, name_length, table);
  bool result = match.walk(mask, name, 0);
  if (table != stack_table) mem_free(table);
  return result;
}

bool match_name(const char* mask, const char* name) {
  // A mask naming a folder selects everything below it. The length test keeps the look at
  // name[n] inside the name even if the locale comparison treats some character as
  // ignorable.
  size_t n = text_length(mask);
  if (compare_nocase_n(name, mask, static_cast<int>(n)) == 0 && text_length(name) >= n &&
      (name[n] == 0 || is_path_separator(static_cast<uint8_t>(name[n]))))
    return true;

  char mask_folder[kMaxName];
  char name_folder[kMaxName];
  path_part(mask, mask_folder);
  path_part(name, name_folder);
  if (compare_nocase(mask, name_folder) == 0) return true;
  // Wildcards in the folder part: the whole path is one pattern.
  if (has_wildcards(mask_folder, nullptr)) return match_wildcards(mask, name);
  if (has_wildcards(mask, nullptr)) {
    // A mask with a folder also applies in that folder's subfolders; one without a folder
    // applies everywhere.
    if (mask_folder[0] != 0 &&
        compare_nocase_n(name_folder, mask_folder, static_cast<int>(text_length(mask_folder))) != 0)
      return false;
  } else if (compare_nocase(mask_folder, name_folder) != 0) {
    return false;
  }
  const char* name_tail = name_part(name);
  if (compare_nocase_n(name_tail, "__qel_", 6) == 0) return false;
  return match_wildcards(name_part(mask), name_tail);
}
