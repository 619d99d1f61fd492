// The DOS date-time and the extended-time field of file headers.
//
// Extended time: a 16-bit field of four 4-bit groups, from the highest nibble down:
// modification, creation, access and archiving time. In a group, bit 3 = present, bit 2 =
// add one second to the DOS time (which only holds even seconds), bits 0-1 = number of
// fraction bytes. For each present time, in that order: a 4-byte DOS date-time (except for
// the modification time, which is the header's file_time), then the fraction bytes: the k
// most significant bytes of a 24-bit little-endian count of 100-ns units.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/times.h"

namespace qel::format {

struct ExtTimeEntry {
  bool present = false;
  uint32_t dos_time = 0;  // not written for the modification time
  bool add_second = false;
  uint32_t fraction = 0;       // 100-ns units below the second (24 bits)
  uint8_t fraction_bytes = 0;  // 0 to 3
};

struct ExtendedTime {
  ExtTimeEntry mtime, ctime, atime, arctime;
};

std::vector<uint8_t> encode_extended_time(const ExtendedTime& times);

// The DOS date-time of a local time, clamped to the range the format holds (1980 to 2107);
// odd seconds round down.
uint32_t dos_time_from(const TimeValue& time);

// A local time as an entry: its DOS date-time, the odd second, and the fraction with the
// fewest bytes that hold it exactly. Times outside 1980 to 2107 are clamped and lose the
// fraction. An unset time (year 0) gives an entry that is not present.
ExtTimeEntry ext_time_entry(const TimeValue& time);

}  // namespace qel::format
