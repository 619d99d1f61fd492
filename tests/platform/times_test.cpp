// TimeValue conversions and comparisons, and setting the times of a folder.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/dir_scan.h"
#include "platform/os/os.h"
#include "platform/times.h"
#include "support/test_env.h"
#include "platform_scopes.h"

namespace {

constexpr uint32_t kTicksPerSecond = 10000000;

uint64_t number_of(const os::FileTime& ft) { return (static_cast<uint64_t>(ft.high) << 32) | ft.low; }

os::FileTime filetime(uint64_t value) {
  return os::FileTime{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

// A UTC calendar instant as a FILETIME, through the plain calendar conversion (no zone).
uint64_t utc_instant(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
  os::SystemTime st = {year, month, 0, day, hour, minute, second, 0};
  os::FileTime ft;
  EXPECT_TRUE(os::system_time_to_file_time(&st, &ft));
  return number_of(ft);
}

TimeValue time_at(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                  uint32_t remainder = 0) {
  return TimeValue{year, month, day, hour, minute, second, remainder};
}

std::string describe(const TimeValue& t) {
  char text[80];
  snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u +%u", t.year, t.month, t.day, t.hour, t.minute, t.second,
           t.remainder);
  return text;
}

// --- Conversions to and from FILETIME ------------------------------------------------------

#ifndef _WIN32
struct ZoneCase {
  const char* zone;
  TimeValue local;  // 2004-03-01 02:08:09.2345678 UTC in that zone
};

// The instant is close enough to midnight that western zones fall on the leap day before.
const ZoneCase kZones[] = {
    {"UTC0", time_at(2004, 3, 1, 2, 8, 9, 2345678)},
    {"QST-5:30", time_at(2004, 3, 1, 7, 38, 9, 2345678)},
    {"QNT3:30", time_at(2004, 2, 29, 22, 38, 9, 2345678)},
    // Daylight time from the second Sunday of March: still standard time (UTC-8) here.
    {"QPT8QPD,M3.2.0,M11.1.0", time_at(2004, 2, 29, 18, 8, 9, 2345678)},
};

TEST(TimeConversion, FieldsAreLocalTimeAndTheRemainderIsKept) {
  uint64_t utc = utc_instant(2004, 3, 1, 2, 8, 9) + 2345678;
  for (const ZoneCase& c : kZones) {
    TimeZoneScope zone(c.zone);
    os::FileTime in = filetime(utc);
    TimeValue t;
    time_from_filetime(&t, &in);
    EXPECT_TRUE(time_equal(&t, &c.local)) << c.zone << ": " << describe(t);
    os::FileTime out;
    time_to_filetime(&t, &out);
    EXPECT_EQ(number_of(out), utc) << c.zone;
    EXPECT_EQ(time_number(&t), utc) << c.zone;
  }
}

TEST(TimeConversion, DaylightTimeAppliesInSummer) {
  TimeZoneScope zone("QPT8QPD,M3.2.0,M11.1.0");
  uint64_t utc = utc_instant(2004, 7, 6, 7, 8, 9);
  os::FileTime in = filetime(utc);
  TimeValue t;
  time_from_filetime(&t, &in);
  TimeValue expected = time_at(2004, 7, 6, 0, 8, 9);
  EXPECT_TRUE(time_equal(&t, &expected)) << describe(t);
  EXPECT_EQ(time_number(&t), utc);
}
#endif

// The remainder is the difference of the low halves of the local FILETIME and its whole
// second. Near a boundary of the low half the whole second's low half is the larger one;
// the difference must still come out right, and the way back must carry into the high half.
void check_remainder_round_trips() {
  // Whole local seconds: an ordinary one, and the last one before the low half wraps.
  uint64_t ordinary = utc_instant(2004, 5, 6, 7, 8, 9);
  uint64_t boundary = 0x01C4300000000000ull;
  uint64_t below_boundary = boundary - boundary % kTicksPerSecond;
  const uint64_t whole_seconds[] = {ordinary, below_boundary};
  const uint32_t remainders[] = {0, 1, 2345678, 9999999};
  bool wrapped = false;
  for (uint64_t whole : whole_seconds) {
    for (uint32_t remainder : remainders) {
      os::FileTime local = filetime(whole + remainder), utc;
      ASSERT_TRUE(os::local_to_file_time(&local, &utc));
      wrapped |= local.low < static_cast<uint32_t>(whole);
      TimeValue t;
      time_from_filetime(&t, &utc);
      EXPECT_EQ(t.remainder, remainder) << std::hex << whole;
      os::FileTime back;
      time_to_filetime(&t, &back);
      EXPECT_EQ(number_of(back), number_of(utc)) << std::hex << whole << " +" << std::dec << remainder;
    }
  }
  EXPECT_TRUE(wrapped) << "no case crossed a boundary of the low half";
}

TEST(TimeConversion, RemainderRoundTripsAcrossALowHalfBoundary) {
#ifdef _WIN32
  check_remainder_round_trips();  // the system's own zone
#else
  for (const ZoneCase& c : kZones) {
    SCOPED_TRACE(c.zone);
    TimeZoneScope zone(c.zone);
    check_remainder_round_trips();
  }
#endif
}

TEST(TimeConversion, UnconvertibleTimesGiveTheZeroFiletime) {
  const TimeValue cases[] = {
      time_at(1980, 0, 0, 0, 0, 0),   // the MS-DOS value 0
      time_at(1500, 1, 1, 0, 0, 0),   // before the FILETIME epoch
      time_at(2004, 1, 1, 24, 0, 0),
  };
  for (const TimeValue& t : cases) {
    os::FileTime out = {0xDEAD, 0xBEEF};
    time_to_filetime(&t, &out);
    EXPECT_EQ(number_of(out), 0u) << describe(t);
    EXPECT_EQ(time_number(&t), 0u) << describe(t);
  }
}

TEST(TimeConversion, UnsetTimeHasNumberZero) {
  TimeValue t = time_at(2004, 5, 6, 7, 8, 9, 10);
  EXPECT_NE(time_number(&t), 0u);
  time_clear(&t);
  EXPECT_EQ(t.year, 0u);
  EXPECT_EQ(time_number(&t), 0u);
}

// As on Windows, a zero FILETIME given to set_file_time leaves that time as it is: an
// archived time that cannot be converted must not become 1601 (or 1901).
TEST(TimeConversion, AZeroFiletimeLeavesTheFileTimeUnchanged) {
  TempDir dir;
  std::string name = engine_path(dir / "file.txt");
  write_file_bytes(dir / "file.txt", "x");
  os::Handle file = os::create_file(name.c_str(), os::kGenericWrite, os::kShareRead, os::kOpenExisting, 0);
  ASSERT_NE(file, os::kInvalidHandle);
  const os::FileTime known = filetime(utc_instant(2004, 5, 6, 7, 8, 9));
  ASSERT_TRUE(os::set_file_time(file, nullptr, &known, &known));

  TimeValue unconvertible;
  time_from_dos(&unconvertible, 0);  // month and day 0
  os::FileTime zero;
  time_to_filetime(&unconvertible, &zero);
  ASSERT_EQ(number_of(zero), 0u);
  EXPECT_TRUE(os::set_file_time(file, nullptr, &zero, &zero));
  os::FileTime access, write;
  ASSERT_TRUE(os::get_file_time(file, nullptr, &access, &write));
  os::close_handle(file);
  EXPECT_EQ(number_of(write), number_of(known));
  EXPECT_EQ(number_of(access), number_of(known));
}

// --- MS-DOS date and time ------------------------------------------------------------------

TEST(DosTime, PackingAndUnpacking) {
  struct Case {
    const char* what;
    uint32_t dos;
    TimeValue time;
  } cases[] = {
      {"zero: month and day 0", 0, time_at(1980, 0, 0, 0, 0, 0)},
      {"every field at its top", 0xFF9FBF7D, time_at(2107, 12, 31, 23, 59, 58)},
      {"each field alone", (1u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 6u,
       time_at(1981, 2, 3, 4, 5, 12)},
  };
  for (const Case& c : cases) {
    TimeValue t;
    t.remainder = 1234;  // unpacking clears it
    time_from_dos(&t, c.dos);
    EXPECT_TRUE(time_equal(&t, &c.time)) << c.what << ": " << describe(t);
    EXPECT_EQ(time_to_dos(&c.time), c.dos) << c.what;
  }
}

TEST(DosTime, OddSecondsAndTheRemainderAreLost) {
  TimeValue t = time_at(2004, 5, 6, 0, 0, 59, 9999999), back;
  time_from_dos(&back, time_to_dos(&t));
  TimeValue expected = time_at(2004, 5, 6, 0, 0, 58);
  EXPECT_TRUE(time_equal(&back, &expected)) << describe(back);
}

// --- Comparisons ---------------------------------------------------------------------------

TimeValue from_utc(uint64_t value) {
  os::FileTime ft = filetime(value);
  TimeValue t;
  time_from_filetime(&t, &ft);
  return t;
}

TEST(TimeCompare, LaterComparesHighHalvesThenUnsignedLowHalves) {
  const uint64_t high = 0x01C43000ull << 32;
  TimeValue low_small = from_utc(high | 0x10000000u);
  TimeValue low_top_bit = from_utc(high | 0x90000000u);  // negative as a signed low half
  TimeValue next_high = from_utc(high + (1ull << 32));
  TimeValue unset = time_at(0, 1, 1, 0, 0, 0);
  struct Case {
    const char* what;
    const TimeValue* a;
    const TimeValue* b;
    bool later;
    bool not_earlier;
  } cases[] = {
      {"low half with its top bit set", &low_top_bit, &low_small, true, true},
      {"low half without it", &low_small, &low_top_bit, false, false},
      {"higher high half, lower low half", &next_high, &low_top_bit, true, true},
      {"lower high half, higher low half", &low_top_bit, &next_high, false, false},
      {"equal", &low_small, &low_small, false, true},
      {"set against unset", &low_small, &unset, true, true},
      {"unset against set", &unset, &low_small, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_later(c.a, c.b), c.later) << c.what;
    EXPECT_EQ(time_not_earlier(c.a, c.b), c.not_earlier) << c.what;
  }
}

TEST(TimeCompare, EqualLooksAtEveryField) {
  const TimeValue base = time_at(2004, 5, 6, 7, 8, 9, 10);
  EXPECT_TRUE(time_equal(&base, &base));
  uint32_t TimeValue::*const fields[] = {&TimeValue::year,   &TimeValue::month,  &TimeValue::day,
                                         &TimeValue::hour,   &TimeValue::minute, &TimeValue::second,
                                         &TimeValue::remainder};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
    TimeValue other = base;
    other.*fields[i] += 1;
    EXPECT_FALSE(time_equal(&base, &other)) << "field " << i;
    EXPECT_FALSE(time_equal(&other, &base)) << "field " << i;
  }
}

// --- Folder times --------------------------------------------------------------------------

// The operation works on any name that opens with backup semantics; it runs on a folder and
// on a file, since some systems (Wine) keep no read-only attribute on folders.
class FolderTimes : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    bool folder = GetParam();
    if (folder) {
      std::filesystem::create_directory(dir_ / "target");
    } else {
      write_file_bytes(dir_ / "target", "x");
    }
    target_ = engine_path(dir_ / "target");
    ASSERT_TRUE(set_attributes_by_name(target_.c_str(), nullptr, os::kAttrReadOnly));
    if (folder && !read_only()) GTEST_SKIP() << "this system keeps no read-only attribute on folders";
    ASSERT_TRUE(read_only());
    before_ = times();
  }

  bool read_only() {
    uint32_t attributes = get_attributes(target_.c_str(), nullptr);
    return attributes != os::kInvalidFileAttributes && (attributes & os::kAttrReadOnly) != 0;
  }

  struct Times {
    uint64_t write;
    uint64_t access;
  };
  Times times() {
    FoundFile found = {};
    EXPECT_TRUE(find_one(target_.c_str(), nullptr, &found));
    EXPECT_EQ(found.is_dir, GetParam());
    return Times{number_of(found.write_ft), number_of(found.access_ft)};
  }

  TempDir dir_;
  std::string target_;
  Times before_ = {};
  const TimeValue modification_ = time_at(2001, 2, 3, 4, 5, 6, 7000000);
  const TimeValue access_ = time_at(2002, 3, 4, 5, 6, 8, 0);
};

INSTANTIATE_TEST_SUITE_P(FolderOrFile, FolderTimes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Folder" : "File"; });

TEST_P(FolderTimes, AppliesTheGivenTimesAndStaysReadOnly) {
  set_folder_times(target_.c_str(), &modification_, nullptr, &access_);
  Times after = times();
  EXPECT_EQ(after.write, time_number(&modification_));
  EXPECT_EQ(after.access, time_number(&access_));
  EXPECT_TRUE(read_only());
}

TEST_P(FolderTimes, UnsetTimesAreNotApplied) {
  TimeValue unset = modification_;
  time_clear(&unset);
  set_folder_times(target_.c_str(), &unset, nullptr, &access_);
  Times after = times();
  EXPECT_EQ(after.write, before_.write);
  EXPECT_EQ(after.access, time_number(&access_));
}

TEST_P(FolderTimes, NothingHappensOutsideTheNtFamily) {
  NonNtScope non_nt;
  set_folder_times(target_.c_str(), &modification_, nullptr, &access_);
  Times after = times();
  EXPECT_EQ(after.write, before_.write);
  EXPECT_EQ(after.access, before_.access);
  EXPECT_TRUE(read_only());
}

#ifdef _WIN32
// A handle that shares nothing makes the open for writing fail.
TEST_P(FolderTimes, StaysReadOnlyWhenTheOpenFails) {
  os::Handle held = os::create_file(target_.c_str(), os::kGenericRead, 0, os::kOpenExisting, os::kFlagBackupSemantics);
  ASSERT_NE(held, os::kInvalidHandle);
  set_folder_times(target_.c_str(), &modification_, nullptr, &access_);
  os::close_handle(held);
  Times after = times();
  EXPECT_EQ(after.write, before_.write) << "the open was expected to fail";
  EXPECT_TRUE(read_only());
}
#else
// A socket has attributes like any name but cannot be opened: the read-only attribute is
// cleared for the open and must come back although the open fails.
TEST(FolderTimesOpenFails, ReadOnlyIsRestored) {
  TempDir dir;
  std::string native = dir / "socket";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(native.size(), sizeof address.sun_path);
  strcpy(address.sun_path, native.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string name = engine_path(native);
  ASSERT_EQ(os::create_file(name.c_str(), os::kGenericWrite, os::kShareRead | os::kShareWrite, os::kOpenExisting,
                            os::kFlagBackupSemantics),
            os::kInvalidHandle);
  ASSERT_TRUE(set_attributes_by_name(name.c_str(), nullptr, os::kAttrReadOnly));

  TimeValue t = time_at(2001, 2, 3, 4, 5, 6);
  set_folder_times(name.c_str(), &t, &t, &t);
  uint32_t attributes = get_attributes(name.c_str(), nullptr);
  EXPECT_NE(attributes, os::kInvalidFileAttributes);
  EXPECT_TRUE(attributes & os::kAttrReadOnly);
  close(fd);
}
#endif

}  // namespace
