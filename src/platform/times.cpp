// TimeValue conversions and comparisons, and setting the times of a folder.
//
// A TimeValue holds local time; the conversions cross into UTC only at the FILETIME
// boundary, with the system's current time-zone rules in both directions.
#include "platform/os/os.h"
#include "platform/times.h"

namespace {

uint64_t filetime_number(const os::FileTime& ft) { return (static_cast<uint64_t>(ft.high) << 32) | ft.low; }

os::FileTime filetime_of(uint64_t value) {
  os::FileTime ft;
  ft.low = static_cast<uint32_t>(value);
  ft.high = static_cast<uint32_t>(value >> 32);
  return ft;
}

}  // namespace

void time_clear(TimeValue* t) { t->year = 0; }

// A FILETIME that the system cannot convert (it lies outside the range of local time or of
// SYSTEMTIME) gives an unset time with every field 0.
void time_from_filetime(TimeValue* t, const os::FileTime* utc) {
  os::FileTime local;
  os::SystemTime st;
  os::FileTime whole;  // `local` truncated to its second
  if (!os::file_time_to_local(utc, &local) || !os::file_time_to_system_time(&local, &st)) {
    *t = TimeValue();
    return;
  }
  t->year = st.year;
  t->month = st.month;
  t->day = st.day;
  t->hour = st.hour;
  t->minute = st.minute;
  t->second = st.second;
  st.milliseconds = 0;
  if (!os::system_time_to_file_time(&st, &whole)) {
    t->remainder = 0;
    return;
  }
  // The two values differ by less than one second, so the difference of the low halves,
  // taken modulo 2^32, is exact even when a carry separates them.
  t->remainder = local.low - whole.low;
}

// A time the system cannot convert (month 0, a day past the month's end, a year before
// 1601) gives the zero FILETIME.
void time_to_filetime(const TimeValue* t, os::FileTime* utc) {
  os::SystemTime st;
  st.year = static_cast<uint16_t>(t->year);
  st.month = static_cast<uint16_t>(t->month);
  st.day_of_week = 0;
  st.day = static_cast<uint16_t>(t->day);
  st.hour = static_cast<uint16_t>(t->hour);
  st.minute = static_cast<uint16_t>(t->minute);
  st.second = static_cast<uint16_t>(t->second);
  st.milliseconds = 0;
  os::FileTime local;
  if (!os::system_time_to_file_time(&st, &local)) {
    *utc = filetime_of(0);
    return;
  }
  local = filetime_of(filetime_number(local) + t->remainder);
  if (!os::local_to_file_time(&local, utc)) *utc = filetime_of(0);
}

uint64_t time_number(const TimeValue* t) {
  if (t->year == 0) return 0;
  os::FileTime utc;
  time_to_filetime(t, &utc);
  return filetime_number(utc);
}

bool time_equal(const TimeValue* a, const TimeValue* b) {
  return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
         a->minute == b->minute && a->second == b->second && a->remainder == b->remainder;
}

// The high halves compare as signed values, the low halves as unsigned ones.
bool time_later(const TimeValue* a, const TimeValue* b) {
  uint64_t na = time_number(a), nb = time_number(b);
  int32_t high_a = static_cast<int32_t>(static_cast<uint32_t>(na >> 32));
  int32_t high_b = static_cast<int32_t>(static_cast<uint32_t>(nb >> 32));
  if (high_a != high_b) return high_a > high_b;
  return static_cast<uint32_t>(na) > static_cast<uint32_t>(nb);
}

bool time_not_earlier(const TimeValue* a, const TimeValue* b) { return time_later(a, b) || time_equal(a, b); }

// Fields are combined without masking: a field out of its range spills into its neighbour,
// and a year before 1980 wraps into the top bits.
uint32_t time_to_dos(const TimeValue* t) {
  return (t->second / 2) | (t->minute << 5) | (t->hour << 11) | (t->day << 16) | (t->month << 21) |
         ((t->year - 1980) << 25);
}

void time_from_dos(TimeValue* t, uint32_t dos) {
  t->second = (dos & 0x1F) * 2;
  t->minute = (dos >> 5) & 0x3F;
  t->hour = (dos >> 11) & 0x1F;
  t->day = (dos >> 16) & 0x1F;
  t->month = (dos >> 21) & 0x0F;
  t->year = (dos >> 25) + 1980;
  t->remainder = 0;
}

// Folders can be opened for their times only on the NT family (backup semantics), and
// only through the ANSI name. A read-only folder is made writable for the open and is
// read-only again afterwards, whatever the open did.
void set_folder_times(const char* name, const TimeValue* modification, const TimeValue* creation,
                      const TimeValue* access) {
  if (nt_major_version() == 0) return;
  bool set_modification = modification && modification->year != 0;
  bool set_creation = creation && creation->year != 0;
  bool set_access = access && access->year != 0;

  uint32_t attributes = os::get_file_attributes(name);
  bool read_only_cleared = false;
  if (attributes != os::kInvalidFileAttributes && (attributes & os::kAttrReadOnly) != 0) {
    os::set_file_attributes(name, 0);
    read_only_cleared = true;
  }

  os::Handle folder = os::create_file(name, os::kGenericWrite, os::kShareRead | os::kShareWrite,
                                      os::kOpenExisting, os::kFlagBackupSemantics);
  if (folder != os::kInvalidHandle) {
    os::FileTime write_ft, creation_ft, access_ft;
    if (set_modification) time_to_filetime(modification, &write_ft);
    if (set_creation) time_to_filetime(creation, &creation_ft);
    if (set_access) time_to_filetime(access, &access_ft);
    os::set_file_time(folder, set_creation ? &creation_ft : nullptr, set_access ? &access_ft : nullptr,
                      set_modification ? &write_ft : nullptr);
    os::close_handle(folder);
  }

  if (read_only_cleared) os::set_file_attributes(name, attributes);
}
