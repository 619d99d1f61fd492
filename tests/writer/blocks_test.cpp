// Block builders against layouts written out by hand; the expected CRCs were computed
// separately with a reference CRC-32 over the bytes listed.
#include <gtest/gtest.h>

#include "qel/format/blocks.h"
#include "qel/format/byte_writer.h"
#include "qel/format/ext_time.h"
#include "writer/walker.h"

using namespace qel::format;

namespace {

using Bytes = std::vector<uint8_t>;

// The expected bytes start with head_crc in little-endian order, then type, two flag bytes and
// head_size, so any change to the CRC rule or to the fixed layout breaks these literals at once.
TEST(BlockBuilders, MainAndEndHeadersByteExact) {
  // head_crc, type 0x73, flags, head_size 13, then 2 + 4 unused bytes.
  EXPECT_EQ(build_main_header(MainHeader()), (Bytes{0xCF, 0x90, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0}));
  MainHeader solid;
  solid.flags = kMainSolid;
  // The solid flag lands in the low flag byte, 0x08 at offset 3. The CRC covers the flags, so
  // head_crc changes too while head_size stays 13.
  EXPECT_EQ(build_main_header(solid), (Bytes{0x3B, 0xD0, 0x73, 0x08, 0, 13, 0, 0, 0, 0, 0, 0, 0}));
  // With no flag set the end header is the seven-byte base alone: CRC, type 0x7B, flags, and
  // head_size 7.
  EXPECT_EQ(build_end_header(EndHeader()), (Bytes{0x04, 0xB0, 0x7B, 0, 0, 7, 0}));
}

TEST(BlockBuilders, MainHeaderOptionalFieldsAndOldCommentCrcRange) {
  MainHeader with_version;
  with_version.flags = kMainEncryptedHeaders | kMainEncryptVersion;
  with_version.encrypt_ver = 36;
  // With both flags set, one byte follows the 13 fixed bytes: head_size goes from 13 to 14, and
  // encrypt_ver sits at offset 13.
  Bytes h = build_main_header(with_version);
  ASSERT_EQ(h.size(), 14u);
  EXPECT_EQ(get_u16(h, 5), 14);
  EXPECT_EQ(h[13], 36);

  // With the old-comment flag only the first 13 bytes are covered by the CRC.
  MainHeader old;
  old.flags = kMainOldComment;
  old.old_comment = {'a', 'b', 'c'};
  // Three comment bytes after the 13 fixed bytes give 16, in both the vector's length and the
  // head_size field.
  h = build_main_header(old);
  ASSERT_EQ(h.size(), 16u);
  EXPECT_EQ(get_u16(h, 5), 16);
  EXPECT_EQ(get_u16(h, 0), 0x6408);
  old.old_comment = {'x', 'y', 'z'};
  // Different comment bytes leave head_crc unchanged, which shows the comment lies outside the CRC
  // range.
  EXPECT_EQ(get_u16(build_main_header(old), 0), 0x6408);
}

TEST(BlockBuilders, FileHeaderByteExact) {
  FileHeader f;
  f.flags = kFlagDataSize;
  f.pack_size = 5;
  f.unp_size = 5;
  f.host_os = kHostWindows;
  f.file_crc = 0x3610A686;  // CRC-32 of "hello"
  f.file_time = 0x5A8C2A4B;
  f.unp_ver = 29;
  f.method = '0';
  f.file_attr = 0x20;
  f.name = writer_test::bytes_of("a.txt");
  // head_size 37 is 32 fixed bytes plus the 5 name bytes. kFlagDataSize shows as 0x80 in the high
  // flag byte, and name_size comes from the name's length. Every multi-byte field is
  // little-endian.
  Bytes expected = {0x73, 0xD9,              // head_crc
                    0x74,                    // file header
                    0x00, 0x80,              // flags
                    37, 0,                   // head_size
                    5, 0, 0, 0,              // pack_size
                    5, 0, 0, 0,              // unp_size
                    2,                       // host_os
                    0x86, 0xA6, 0x10, 0x36,  // file_crc
                    0x4B, 0x2A, 0x8C, 0x5A,  // file_time
                    29, '0',                 // unp_ver, method
                    5, 0,                    // name_size
                    0x20, 0, 0, 0,           // file_attr
                    'a', '.', 't', 'x', 't'};
  EXPECT_EQ(build_file_header(f), expected);
}

TEST(BlockBuilders, LargeSizesSaltAndExtendedTimeInOrder) {
  FileHeader f;
  f.flags = kFileLargeSizes | kFileSalt | kFileExtendedTime;
  f.pack_size = 0x123456789ull;
  f.unp_size = 0x200000001ull;
  f.name = {'n'};
  f.salt = {1, 2, 3, 4, 5, 6, 7, 8};
  f.extended_time = {0x00, 0x80};  // modification time present, nothing else
  Bytes h = build_file_header(f);
  // Order after the 32 fixed bytes: 8 bytes of high halves, the 1-byte name, 8 salt bytes, then 2
  // time bytes, 51 in all.
  ASSERT_EQ(h.size(), 32u + 8 + 1 + 8 + 2);
  // 0x123456789 splits into low 0x23456789 at offset 7 and high 0x1 at offset 32. 0x200000001
  // splits into low 0x1 at offset 11 and high 0x2 at offset 36.
  EXPECT_EQ(get_u32(h, 7), 0x23456789u);   // low halves in the fixed fields
  EXPECT_EQ(get_u32(h, 11), 0x00000001u);
  EXPECT_EQ(get_u32(h, 32), 0x1u);         // high halves right after file_attr
  EXPECT_EQ(get_u32(h, 36), 0x2u);
  EXPECT_EQ(h[40], 'n');
  EXPECT_EQ(Bytes(h.begin() + 41, h.begin() + 49), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(h.begin() + 49, h.end()), (Bytes{0x00, 0x80}));
  // With no comment, the CRC covers every byte written, including the high halves, salt and times.
  EXPECT_EQ(get_u16(h, 0), header_crc16(h.data(), h.size()));

  // Without the flag the high halves, salt and times are not written at all.
  f.flags = 0;
  // 32 fixed bytes plus the one name byte.
  EXPECT_EQ(build_file_header(f).size(), 33u);
}

TEST(BlockBuilders, FileCommentLiesOutsideTheCrc) {
  FileHeader f;
  f.flags = kFileComment | kFileExtendedTime;
  f.name = {'n'};
  f.extended_time = {0x00, 0x80};
  f.file_comment = {'o', 'l', 'd'};
  Bytes h = build_file_header(f);
  // 32 fixed bytes, 1 name byte, 2 time bytes and 3 comment bytes.
  ASSERT_EQ(h.size(), 32u + 1 + 2 + 3);
  // head_size counts the comment even though the CRC skips it.
  EXPECT_EQ(get_u16(h, 5), h.size());
  EXPECT_EQ(get_u16(h, 0), header_crc16(h.data(), h.size() - 3));
  f.file_comment = {'n', 'e', 'w'};
  EXPECT_EQ(get_u16(build_file_header(f), 0), get_u16(h, 0));
}

TEST(BlockBuilders, SubBlockDataAndOldBlocks) {
  FileHeader sub;
  sub.type = kSubBlockType;
  sub.name = writer_test::bytes_of("STM");
  sub.sub_data = {9, 9};
  // sub_data is written after the name, inside the header, and the type byte becomes 0x7A.
  Bytes h = build_file_header(sub);
  // The reader finds the in-header data as head_size - name_size - 32.
  EXPECT_EQ(get_u16(h, 5) - 3 - 32, 2);
  EXPECT_EQ(h[2], 0x7A);

  OldCommentBlock old;
  old.unp_size = 4;
  old.comment = writer_test::bytes_of("text");
  // 17 bytes are 13 header bytes plus the four comment bytes, and only the first 13 are covered by
  // the CRC.
  h = build_old_comment_block(old);
  ASSERT_EQ(h.size(), 17u);
  EXPECT_EQ(h[2], 0x75);
  EXPECT_EQ(get_u16(h, 0), header_crc16(h.data(), 13));

  RawBlock raw;
  raw.type = kOldAuthenticityType;
  raw.flags = kFlagDataSize;
  raw.data_size = 100;
  raw.body = {7};
  // data_size is written as given, 100, while only the one body byte follows. head_size 12 is the
  // 7-byte base, the 4-byte data_size and the body.
  h = build_raw_block(raw);
  EXPECT_EQ(h, (Bytes{h[0], h[1], 0x76, 0x00, 0x80, 12, 0, 100, 0, 0, 0, 7}));
  EXPECT_EQ(get_u16(h, 0), header_crc16(h.data(), h.size()));
}

TEST(BlockBuilders, EndHeaderOptionalFields) {
  EndHeader end;
  end.flags = kEndNextVolume | kEndDataCrc | kEndVolumeNumber | kEndReservedSpace;
  end.data_crc = 0xAABBCCDD;
  end.volume_number = 3;
  Bytes h = build_end_header(end);
  // The four flags give 0x0F. head_size 20 is 7 base bytes, 4 for data_crc, 2 for volume_number
  // and 7 zero bytes of reserved space.
  EXPECT_EQ(h, (Bytes{h[0], h[1], 0x7B, 0x0F, 0x00, 20, 0, 0xDD, 0xCC, 0xBB, 0xAA, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BlockBuilders, OverridesWriteDeliberatelyWrongValues) {
  EndHeader end;
  end.overrides.head_crc = 0x1234;
  end.overrides.head_size = 3;
  // Overridden head_crc and head_size are written verbatim instead of being computed.
  EXPECT_EQ(build_end_header(end), (Bytes{0x34, 0x12, 0x7B, 0, 0, 3, 0}));

  FileHeader f;
  f.name = writer_test::bytes_of("abc");
  // name_size 200 is written at offset 26, but only the three name bytes follow, so the header is
  // 32 + 3 = 35 bytes.
  f.name_size = 200;
  Bytes h = build_file_header(f);
  EXPECT_EQ(get_u16(h, 26), 200);
  EXPECT_EQ(h.size(), 35u);
  // The CRC still follows the rule over the bytes written.
  EXPECT_EQ(get_u16(h, 0), header_crc16(h.data(), h.size()));
}

TEST(ExtendedTime, EncodesGroupsDosTimesAndShortestFractions) {
  struct Case {
    uint32_t remainder;
    uint8_t bytes;
    Bytes fraction;
  };
  const Case cases[] = {
      {0, 0, {}},
      {0x120000, 1, {0x12}},
      {0x123400, 2, {0x34, 0x12}},
      {0x123456, 3, {0x56, 0x34, 0x12}},
      {9999999, 3, {0x7F, 0x96, 0x98}},
  };
  for (const Case& c : cases) {
    TimeValue t = {2021, 3, 4, 5, 6, 7, c.remainder};
    // For 2021-03-04 05:06:07 the DOS fields are seconds/2 = 3, minute 6, hour 5, day 4, month 3,
    // year 2021 - 1980 = 41. The odd second sets add_second.
    ExtTimeEntry e = ext_time_entry(t);
    EXPECT_TRUE(e.present);
    EXPECT_TRUE(e.add_second);  // 7 seconds: the DOS time holds 6
    EXPECT_EQ(e.dos_time, 3u | 6u << 5 | 5u << 11 | 4u << 16 | 3u << 21 | 41u << 25);
    // The fraction keeps the fewest little-endian bytes that hold the remainder's nonzero high
    // part. For example, 0x123400 drops its zero low byte and gives 34 12, and 0x120000 gives just
    // 0x12.
    EXPECT_EQ(e.fraction_bytes, c.bytes);
    ExtendedTime times;
    times.mtime = e;
    Bytes encoded = encode_extended_time(times);
    // Modification time in the top nibble: present, one second added, the fraction bytes.
    Bytes expected = {0, static_cast<uint8_t>((0xC | c.bytes) << 4)};
    expected.insert(expected.end(), c.fraction.begin(), c.fraction.end());
    EXPECT_EQ(encoded, expected) << c.remainder;
  }
}

TEST(ExtendedTime, CreationAndAccessCarryTheirDosTimes) {
  ExtendedTime times;
  times.mtime = ext_time_entry(TimeValue{2000, 1, 1, 0, 0, 0, 0});
  times.atime = ext_time_entry(TimeValue{2000, 1, 2, 0, 0, 0, 0x101});  // three bytes
  Bytes encoded = encode_extended_time(times);
  uint32_t dos = 2u << 16 | 1u << 21 | 20u << 25;
  // The access time takes the low flag nibble: 0x8 | 3 gives 0xB0. Unlike the modification time,
  // its four DOS bytes come before its fraction, and 0x101 keeps all three bytes because its low
  // byte is nonzero.
  EXPECT_EQ(encoded, (Bytes{0xB0, 0x80,  // modification: present; access: present, 3 bytes
                            static_cast<uint8_t>(dos), static_cast<uint8_t>(dos >> 8),
                            static_cast<uint8_t>(dos >> 16), static_cast<uint8_t>(dos >> 24),
                            0x01, 0x01, 0x00}));
  // An all-default TimeValue is treated as absent.
  EXPECT_FALSE(ext_time_entry(TimeValue{}).present);
}

TEST(ExtendedTime, TimesOutsideTheDosRangeAreClamped) {
  // A 1970 date clamps to 1980-01-01 00:00:00: day 1, month 1, year field 0, with the time of day
  // dropped.
  EXPECT_EQ(dos_time_from(TimeValue{1970, 6, 1, 12, 0, 0, 0}), 1u << 16 | 1u << 21);
  // Once clamped, the odd second and the remainder of 500 are dropped: no fraction bytes and no
  // added second.
  ExtTimeEntry early = ext_time_entry(TimeValue{1970, 6, 1, 12, 0, 1, 500});
  EXPECT_EQ(early.fraction_bytes, 0);
  EXPECT_FALSE(early.add_second);
  // 2200 saturates the seven-bit year field at 127.
  EXPECT_EQ(dos_time_from(TimeValue{2200, 1, 1, 0, 0, 0, 0}) >> 25, 127u);
}

}  // namespace
