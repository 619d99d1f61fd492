// File times and attributes: the broken-down local time used for every file time, its
// conversions to and from FILETIME and the MS-DOS packed format, and the file-system
// operations on names (attributes, existence, deletion, folder times).
//
// Calls on names use the wide form when the system is NT and the wide name is non-null
// and not empty, and the ANSI form otherwise.
#pragma once

#include <stdint.h>

#include "platform/nt_version.h"
#include "platform/os/os.h"
#include "platform/types.h"

// Broken-down local time; year 0 marks an unset time.
struct TimeValue {
  uint32_t year;
  uint32_t month;
  uint32_t day;
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t remainder;  // below the second, in 100-ns units (0..9,999,999)
};
static_assert(sizeof(TimeValue) == 28, "seven 32-bit fields");

void time_clear(TimeValue* t);
void time_from_filetime(TimeValue* t, const os::FileTime* utc);
void time_to_filetime(const TimeValue* t, os::FileTime* utc);
// 0 for an unset time, else the UTC FILETIME as a 64-bit number.
uint64_t time_number(const TimeValue* t);
bool time_equal(const TimeValue* a, const TimeValue* b);
bool time_later(const TimeValue* a, const TimeValue* b);
bool time_not_earlier(const TimeValue* a, const TimeValue* b);
uint32_t time_to_dos(const TimeValue* t);
void time_from_dos(TimeValue* t, uint32_t dos);

bool exists(const char* name, const wchar16* wide);
uint32_t get_attributes(const char* name, const wchar16* wide);
bool set_attributes_by_name(const char* name, const wchar16* wide, uint32_t attributes);
bool clear_attributes(const char* name, const wchar16* wide);
// The permission bits of an entry made on a Unix host (rwx for owner, group and other;
// never set-user-id, set-group-id or sticky), limited by the umask. Only where the system
// has them (POSIX); elsewhere false and nothing changes.
bool set_unix_mode(const char* name, const wchar16* wide, uint32_t mode);
bool is_directory_attr(uint32_t attributes);
bool delete_name(const char* name, const wchar16* wide);
// Any of the times may be null (not given). Acts only on NT, through the ANSI name.
void set_folder_times(const char* name, const TimeValue* modification, const TimeValue* creation,
                      const TimeValue* access);
