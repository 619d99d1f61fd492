/*
 * Builds the extended-time field of a file header and the DOS date-time values it rests on.
 * ext_time_entry turns a TimeValue into a clamped DOS time, an odd-second flag and a fraction cut
 * to its fewest significant bytes. encode_extended_time then writes one flag nibble per time and
 * each present time's data.
 */
#include "qel/format/ext_time.h"

#include "qel/format/byte_writer.h"

namespace qel::format {

namespace {

constexpr uint32_t kFirstDosYear = 1980;
constexpr uint32_t kLastDosYear = 1980 + 127;

uint16_t group_bits(const ExtTimeEntry& entry) {
  if (!entry.present) return 0;
  // The nibble: 0x8 present, 0x4 one second to add, the low two bits the count of fraction bytes.
  return static_cast<uint16_t>(0x8 | (entry.add_second ? 0x4 : 0) | (entry.fraction_bytes & 0x3));
}

void write_fraction(ByteWriter& out, const ExtTimeEntry& entry) {
  // Only the k most significant bytes of the 24-bit count are written, lowest first: k = 1 writes
  // fraction >> 16.
  int k = entry.fraction_bytes & 0x3;
  // With k bytes, byte j holds bits 8*(j + 3 - k) and up of the 24-bit count.
  for (int j = 0; j < k; j++) out.u8(static_cast<uint8_t>(entry.fraction >> (8 * (j + 3 - k))));
}

// The time clamped to the DOS range; false when it was clamped.
bool clamp_to_dos_range(const TimeValue& time, TimeValue* out) {
  *out = time;
  if (time.year < kFirstDosYear) {
    *out = TimeValue{kFirstDosYear, 1, 1, 0, 0, 0, 0};
    return false;
  }
  if (time.year > kLastDosYear) {
    *out = TimeValue{kLastDosYear, 12, 31, 23, 59, 58, 0};
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encode_extended_time(const ExtendedTime& times) {
  ByteWriter out;
  out.u16(static_cast<uint16_t>(group_bits(times.mtime) << 12 | group_bits(times.ctime) << 8 |
                                group_bits(times.atime) << 4 | group_bits(times.arctime)));
  const ExtTimeEntry* order[] = {&times.mtime, &times.ctime, &times.atime, &times.arctime};
  for (int i = 0; i < 4; i++) {
    const ExtTimeEntry& entry = *order[i];
    if (!entry.present) continue;
    // The modification time gets no DOS value here, only its fraction bytes.
    if (i > 0) out.u32(entry.dos_time);
    write_fraction(out, entry);
  }
  return out.take();
}

uint32_t dos_time_from(const TimeValue& time) {
  TimeValue t;
  clamp_to_dos_range(time, &t);
  return t.second / 2 | t.minute << 5 | t.hour << 11 | t.day << 16 | t.month << 21 |
         (t.year - kFirstDosYear) << 25;
}

ExtTimeEntry ext_time_entry(const TimeValue& time) {
  ExtTimeEntry entry;
  if (time.year == 0) return entry;
  TimeValue t;
  bool in_range = clamp_to_dos_range(time, &t);
  entry.present = true;
  entry.dos_time = dos_time_from(t);
  entry.add_second = (t.second & 1) != 0;
  if (in_range) {
    entry.fraction = t.remainder & 0xFFFFFF;
    // Fewest bytes that keep every set bit: fraction 0x120000 has its low 16 bits zero and needs
    // one byte, 0x12.
    if (entry.fraction == 0)
      entry.fraction_bytes = 0;
    else if ((entry.fraction & 0xFFFF) == 0)
      entry.fraction_bytes = 1;
    else if ((entry.fraction & 0xFF) == 0)
      entry.fraction_bytes = 2;
    else
      entry.fraction_bytes = 3;
  }
  return entry;
}

}  // namespace qel::format
