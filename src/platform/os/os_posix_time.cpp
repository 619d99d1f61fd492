// The POSIX seam's times: FILETIME and SYSTEMTIME arithmetic, and the local time of the C
// library's TZ rules.
#include <time.h>

#include "platform/os/os.h"
#include "platform/os/os_posix_internal.h"

namespace os {
namespace posix {

FileTime to_file_time(const struct timespec& ts) {
  int64_t value = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kUnixEpochAsFileTime;
  if (value < 0) value = 0;
  FileTime ft;
  ft.low = static_cast<uint32_t>(value);
  ft.high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

struct timespec from_file_time(const FileTime& ft) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(ft.high) << 32) | ft.low) - kUnixEpochAsFileTime;
  struct timespec ts;
  int64_t seconds = value / 10000000;
  int64_t rest = value % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds--;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace posix

using namespace posix;

namespace {

// Local time zone offset, in seconds east of UTC, at a UTC instant.
int64_t utc_offset_at(time_t utc) {
  struct tm local;
  if (!localtime_r(&utc, &local)) return 0;
  return local.tm_gmtoff;
}

// Days from 1601-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // doe counts from the era's 0000-03-01; 1601-01-01 lies 584694 days after 0000-03-01.
  return era * 146097 + static_cast<int64_t>(doe) - 584694;
}

bool is_leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// === Time ===================================================================================

bool file_time_to_local(const FileTime* utc, FileTime* local) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(utc->high) << 32) | utc->low);
  time_t seconds = static_cast<time_t>((value - kUnixEpochAsFileTime) / 10000000);
  value += utc_offset_at(seconds) * 10000000;
  if (value < 0) return fail_with(kErrorInvalidParameter);
  local->low = static_cast<uint32_t>(value);
  local->high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return succeed();
}

bool local_to_file_time(const FileTime* local, FileTime* utc) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(local->high) << 32) | local->low);
  int64_t local_seconds = (value - kUnixEpochAsFileTime) / 10000000;
  // The offset that maps some UTC instant onto this local time: try the offset at the
  // instant as if it were UTC, then correct once (DST edges settle on one side).
  int64_t offset = utc_offset_at(static_cast<time_t>(local_seconds));
  offset = utc_offset_at(static_cast<time_t>(local_seconds - offset));
  value -= offset * 10000000;
  if (value < 0) return fail_with(kErrorInvalidParameter);
  utc->low = static_cast<uint32_t>(value);
  utc->high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return succeed();
}

bool file_time_to_system_time(const FileTime* time, SystemTime* out) {
  uint64_t value = (static_cast<uint64_t>(time->high) << 32) | time->low;
  if (value >= 0x8000000000000000ULL) return fail_with(kErrorInvalidParameter);
  uint64_t ms_total = value / 10000;
  uint64_t days = ms_total / 86400000;
  uint64_t ms_of_day = ms_total % 86400000;
  out->day_of_week = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  // Civil date from days since 1601-01-01.
  int64_t z = static_cast<int64_t>(days) + 584754 - 60;  // days from 0000-03-01
  int64_t era = z / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint16_t>(m);
  out->day = static_cast<uint16_t>(d);
  out->hour = static_cast<uint16_t>(ms_of_day / 3600000);
  out->minute = static_cast<uint16_t>(ms_of_day / 60000 % 60);
  out->second = static_cast<uint16_t>(ms_of_day / 1000 % 60);
  out->milliseconds = static_cast<uint16_t>(ms_of_day % 1000);
  return succeed();
}

bool system_time_to_file_time(const SystemTime* time, FileTime* out) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (time->year < 1601 || time->year > 30827 || time->month < 1 || time->month > 12 ||
      time->day < 1 || time->hour > 23 || time->minute > 59 || time->second > 59 ||
      time->milliseconds > 999)
    return fail_with(kErrorInvalidParameter);
  unsigned month_days = kDays[time->month - 1] + (time->month == 2 && is_leap(time->year) ? 1 : 0);
  if (time->day > month_days) return fail_with(kErrorInvalidParameter);
  int64_t days = days_from_civil(time->year, time->month, time->day);
  uint64_t value = static_cast<uint64_t>(days) * 864000000000ULL +
                   (static_cast<uint64_t>(time->hour) * 3600 + time->minute * 60u + time->second) * 10000000ULL +
                   static_cast<uint64_t>(time->milliseconds) * 10000;
  out->low = static_cast<uint32_t>(value);
  out->high = static_cast<uint32_t>(value >> 32);
  return succeed();
}

void get_system_time_as_file_time(FileTime* out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *out = to_file_time(ts);
}

// The extraction asks for the tick count on every read and write, and only compares it
// with a mark a tenth of a second away: the coarse clock (a few milliseconds, as fine as
// the Windows tick) is read without a trip through the time counter.
uint32_t get_tick_count() {
  struct timespec ts;
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

}  // namespace os
