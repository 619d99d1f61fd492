// Directory scanning and name matching.
//
// DirScan lists the entries that match a wildcard mask; find_one looks up one entry by its
// exact name. Both deliver a FoundFile with the full name (the mask's folder part followed
// by the entry's name), the size, attributes and times.
//
// match_name decides whether an archived name is selected by a mask; match_wildcards is the
// '*' and '?' matcher underneath it.
//
// Search failures are results: the functions return false (or no handle), and
// FoundFile::error tells a real failure (access denied, bad name) from finding nothing.
#pragma once

#include <stdint.h>

#include "platform/os/os.h"
#include "platform/times.h"
#include "platform/types.h"

struct FoundFile {
  char name[kMaxName];          // full ANSI name
  wchar16 wide_name[kMaxName];  // full wide name; empty when `name` alone represents it
  uint64_t size;
  uint32_t attributes;          // Win32 attribute bits
  uint32_t dos_time;            // modification time, MS-DOS packed
  bool is_dir;                  // set by scan_next and find_one only
  TimeValue mtime;              // modification, local time
  TimeValue ctime;              // creation, local time
  TimeValue atime;              // last access, local time
  char short_name[kMaxName];    // 8.3 alternate name in ANSI; empty when there is none
  os::FileTime creation_ft;     // the three times as the system reported them (UTC)
  os::FileTime access_ft;
  os::FileTime write_ft;
  bool error;                   // the last search step failed for a reason other than the end
};

class DirScan {
 public:
  char mask[kMaxName];          // ANSI mask, e.g. a folder, a backslash and *.tmp
  wchar16 wide_mask[kMaxName];  // wide form of the mask; empty when not given
  bool first;                   // the next step starts a new search
  os::Handle find_handle;       // the open search, or os::kInvalidHandle

  DirScan();
  ~DirScan();
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;
};

// Copies the mask and restarts the search. A wide mask already present is kept; otherwise
// it becomes the mask converted through the ANSI code page.
void scan_set_mask(DirScan* scan, const char* mask);
// The next matching entry; the folder entries . and .. are skipped.
bool scan_next(DirScan* scan, FoundFile* found);
// Looks up one entry by its exact name; false at once for a name with wildcards.
bool find_one(const char* name, const wchar16* wide, FoundFile* found);
// One search step: find-first when `handle` is os::kInvalidHandle, else find-next on it.
// Returns the search handle, or os::kInvalidHandle when no entry was found. A failed
// find-next does not close the handle; its owner does.
os::Handle find_entry(os::Handle handle, const char* name, const wchar16* wide, FoundFile* found);

// Whether an archived name is selected by a mask: by folder, then by the wildcards of the
// final name element. Names whose final element begins with "__qel_" are never selected by
// their own name.
bool match_name(const char* mask, const char* name);
// '*' and '?' matching, letter case ignored byte by byte.
bool match_wildcards(const char* mask, const char* name);
