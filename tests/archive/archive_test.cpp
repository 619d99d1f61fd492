// The archive reader: locating the marker, the main header, block headers of every type,
// names, extended time, CRC rules and the comment. Archives are written by the block
// builders of the author tool, with deliberate faults where a test needs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errors.h"
#include "archive/archive.h"
#include "extract/crc32.h"
#include "qel/format/blocks.h"
#include "qel/format/names.h"
#include "qel/writer/packer.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"

namespace fmt = qel::format;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the bytes of more to the end of out.
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Returns the format's marker bytes as a vector. The tests below count it as 7 bytes.
Bytes marker() { return Bytes(fmt::kMarker.begin(), fmt::kMarker.end()); }

// Builds a main header with only the given flags set. Together with the marker it takes the 7 + 13
// bytes the tests expect before the first block.
Bytes main_header(uint16_t flags = 0) {
  fmt::MainHeader h;
  h.flags = flags;
  return fmt::build_main_header(h);
}

// Builds a header for a stored item whose sizes and CRC match data. The CRC is crc32 seeded with
// 0xFFFFFFFF and then complemented, the same form every CRC in this file uses. kFlagDataSize marks
// that pack_size data bytes follow the header.
fmt::FileHeader stored_file(const std::string& name, const std::string& data) {
  fmt::FileHeader h;
  h.name.assign(name.begin(), name.end());
  h.pack_size = h.unp_size = data.size();
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  h.file_time = 0x5A8C6B2E;
  h.file_attr = 0x20;
  h.flags = fmt::kFlagDataSize;
  return h;
}

// Returns the header immediately followed by the data bytes, so the next block starts pack_size
// bytes after the header.
Bytes file_block(const fmt::FileHeader& h, const std::string& data) {
  Bytes out = fmt::build_file_header(h);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Builds an end block, which the tests count as 7 bytes.
Bytes end_block() { return fmt::build_end_header(fmt::EndHeader{}); }

// Lays out marker, main header, one stored file and the end block, so the file header starts at
// offset 20.
Bytes simple_archive(const std::string& name, const std::string& data) {
  Bytes out = marker();
  append(out, main_header());
  append(out, file_block(stored_file(name, data), data));
  append(out, end_block());
  return out;
}

// A sub-block with its data behind it: stored, or packed by the LZ encoder of the author
// tool. `declared` replaces the unpacked size (0: the size of `data`).
fmt::FileHeader sub_header_of(const std::string& name, const Bytes& data, uint8_t method, uint64_t declared,
                              Bytes* packed) {
  // The name, type and method go into the header as given. For a stored block the packed bytes are
  // the data itself.
  fmt::FileHeader h;
  h.type = fmt::kSubBlockType;
  h.name.assign(name.begin(), name.end());
  h.method = method;
  if (method == fmt::kMethodStored) {
    *packed = data;
  } else {
    // Collects every piece the packer writes into the caller's vector.
    struct Sink : qel::writer::PackedSink {
      Bytes* out;
      void write(const uint8_t* p, size_t n) override { out->insert(out->end(), p, p + n); }
    } sink;
    sink.out = packed;
    std::string error;
    // The method character, such as '3', becomes the number passed to make_packer by subtracting
    // '0'.
    std::unique_ptr<qel::writer::ItemPacker> packer = qel::writer::make_packer(method - '0', &error);
    // All of the data is packed as one non-solid item, and the header takes the unpack version
    // that the packer reports.
    packer->begin_item(false);
    packer->pack(data.data(), data.size(), sink);
    packer->end_item(sink);
    h.unp_ver = packer->unpack_version();
  }
  h.pack_size = packed->size();
  // A declared size of 0 keeps the true length. Any other value claims a different unpacked size,
  // while pack_size and the CRC still describe the real data.
  h.unp_size = declared ? declared : data.size();
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  return h;
}

// Builds an archive holding just one given block header and its data between the main header and
// the end block.
Bytes archive_with(const Bytes& block, const Bytes& data) {
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, block);
  append(bytes, data);
  append(bytes, end_block());
  return bytes;
}

// SetUp clears the record of open files before each test. Each test gets its own TempDir for the
// archives it writes.
class ArchiveTest : public testing::Test {
 protected:
  void SetUp() override { reset_open_files_for_tests(); }
  // Writes the bytes to a file and opens it as an archive without checking it.
  std::string write(const Bytes& bytes, const std::string& name = "test.qel") {
    // The file is placed in the fixture's temporary directory under the given name, and its path
    // is returned for opening.
    std::string path = dir / name;
    write_file_bytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  TempDir dir;
};

// Each case gives a prefix length and whether is_archive should find the marker behind it. When
// the marker is found, sfx_size equals the prefix and the reader stands just past the main header.
// For example, a 1000-byte prefix leaves the position at 1020. A prefix of 524272 bytes is found
// and one of 524273 is not.
TEST_F(ArchiveTest, MarkerAtTheStartOrBehindAPrefix) {
  struct Case {
    size_t prefix;
    bool found;
  } cases[] = {{0, true}, {1, false}, {6, false}, {7, true}, {1000, true}, {524272, true}, {524273, false}};
  for (const Case& c : cases) {
    Bytes bytes(c.prefix, 'x');
    append(bytes, simple_archive("a.txt", "hello"));
    std::string path = write(bytes);
    Archive archive;
    ASSERT_TRUE(archive.open(path.c_str(), nullptr));
    EXPECT_EQ(archive.is_archive(false), c.found) << c.prefix;
    if (c.found) {
      EXPECT_EQ(archive.sfx_size, static_cast<int64_t>(c.prefix));
      EXPECT_EQ(archive.position(), static_cast<int64_t>(c.prefix + 7 + 13));  // after the main header
    }
  }
}

// The first marker, at offset 100, is followed by 50 bytes of 0xEE instead of a main header.
// is_archive fails there with sfx_size 100 and does not go on to the complete archive further on.
TEST_F(ArchiveTest, TheFirstMarkerInTheWindowWins) {
  Bytes bytes(100, 'x');
  append(bytes, marker());  // a marker followed by garbage
  append(bytes, Bytes(50, 0xEE));
  append(bytes, simple_archive("a.txt", "hello"));
  Archive archive;
  ASSERT_TRUE(archive.open(write(bytes).c_str(), nullptr));
  EXPECT_FALSE(archive.is_archive(false));
  EXPECT_EQ(archive.sfx_size, 100);
}

// The main header carries a wrong head_crc. open_archive reports two lines and leaves the archive
// closed, while open followed by is_archive(true) accepts the same file.
TEST_F(ArchiveTest, BrokenMainHeaderFailsOpenButNotTheExtractionCheck) {
  fmt::MainHeader h;
  h.overrides.head_crc = 0x1234;
  Bytes bytes = marker();
  append(bytes, fmt::build_main_header(h));
  append(bytes, end_block());
  std::string path = write(bytes);
  {
    Archive archive;
    EXPECT_FALSE(archive.open_archive(path.c_str(), nullptr));
    EXPECT_FALSE(archive.is_open());
    EXPECT_EQ(scripted::error_lines(), (std::vector<std::string>{"The archive header is corrupt",
                                                                 "The archive is either in unknown format or damaged"}));
  }
  Archive archive;
  ASSERT_TRUE(archive.open(path.c_str(), nullptr));
  EXPECT_TRUE(archive.is_archive(true));
}

TEST_F(ArchiveTest, MainHeaderCutShortLeavesTheReaderBehindTheMarker) {
  // A prefix that reads as a block header of its own: were the reader to go back to the
  // start of the file, it would take it for a file header.
  Bytes prefix = fmt::build_file_header(stored_file("prefix.txt", ""));
  prefix.resize(64, 0);
  Bytes bytes = prefix;
  append(bytes, marker());
  Bytes main = main_header();
  // Only the first 3 bytes of the main header follow the marker, and the file ends there.
  bytes.insert(bytes.end(), main.begin(), main.begin() + 3);
  Archive archive;
  ASSERT_TRUE(archive.open(write(bytes).c_str(), nullptr));
  EXPECT_TRUE(archive.is_archive(true));
  EXPECT_EQ(archive.sfx_size, 64);
  // read_header finds no block, and the block position stays at or past 64 + 7, the end of the
  // marker, rather than back inside the prefix.
  EXPECT_EQ(archive.read_header(), 0);
  EXPECT_GE(archive.cur_block_pos, 64 + 7);
}

// A solid archive holds one file with a Windows host, the salt flag and eight salt bytes. The
// reader turns '/' into '\\', fills in both sizes, the CRC and the salt, and sets no ctime. It
// leaves the position at block start plus header size, with the next block 10 data bytes further
// on.
TEST_F(ArchiveTest, ReadsFileHeaderFieldsAndSkipsTheData) {
  std::string data = "0123456789";
  fmt::FileHeader h = stored_file("dir/sub/file.txt", data);
  h.host_os = fmt::kHostWindows;
  h.flags |= fmt::kFileSalt;
  h.salt = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes bytes = marker();
  append(bytes, main_header(fmt::kMainSolid));
  append(bytes, file_block(h, data));
  append(bytes, end_block());
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  EXPECT_TRUE(archive.solid);
  int size = archive.read_header();
  ASSERT_GT(size, 0);
  EXPECT_EQ(archive.cur_header_type, kFileHead);
  const FileHeader& f = archive.file_header;
  EXPECT_STREQ(f.file_name, "dir\\sub\\file.txt");
  EXPECT_EQ(f.full_pack_size, 10);
  EXPECT_EQ(f.full_unp_size, 10);
  EXPECT_EQ(f.file_crc, h.file_crc);
  EXPECT_EQ(f.salt[7], 8);
  EXPECT_EQ(f.mtime.year, 2025u);
  EXPECT_EQ(f.ctime.year, 0u);  // only the modification time without extended time
  EXPECT_EQ(archive.position(), archive.cur_block_pos + size);
  EXPECT_EQ(archive.next_block_pos, archive.cur_block_pos + size + 10);
  archive.seek_to_next();
  // After the file's data comes the end block. The read after it returns 0 and writes no error
  // line.
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_EQ(archive.cur_header_type, kEndHead);
  EXPECT_EQ(archive.read_header(), 0);
  EXPECT_TRUE(scripted::error_lines().empty());
}

// The first header sets unp_size to 0xFFFFFFFF without large sizes, and the reader is expected to
// store 0x7FFFFFFF00000000. The second header uses kFileLargeSizes, so the 33-bit size 0x123456789
// comes back whole.
TEST_F(ArchiveTest, SizeNotGivenAndLargeSizes) {
  fmt::FileHeader unknown = stored_file("u", "");
  unknown.unp_size = 0xFFFFFFFF;
  fmt::FileHeader large = stored_file("l", "");
  large.flags |= fmt::kFileLargeSizes;
  large.unp_size = 0x123456789ULL;
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, file_block(unknown, ""));
  append(bytes, file_block(large, ""));
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_EQ(archive.file_header.full_unp_size, 0x7FFFFFFF00000000LL);
  archive.seek_to_next();
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_EQ(archive.file_header.full_unp_size, 0x123456789LL);
}

// A head_crc of 0 does not stop read_header: it still returns the header size. It also sets
// broken_header and ExitWarning and reports the name taken from the bad header.
TEST_F(ArchiveTest, FileHeaderWithBadCrcIsReportedAndStillReturned) {
  fmt::FileHeader h = stored_file("bad.txt", "x");
  h.overrides.head_crc = 0;
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, file_block(h, "x"));
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  EXPECT_GT(archive.read_header(), 0);
  EXPECT_TRUE(archive.broken_header);
  EXPECT_EQ(error_reporter.exit_code, ExitWarning);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"The file \"bad.txt\" header is corrupt"});
}

TEST_F(ArchiveTest, CorruptSizesEndTheArchive) {
  struct Case {
    const char* what;
    Bytes block;
  };
  fmt::RawBlock tiny;
  tiny.type = 0x80;
  tiny.overrides.head_size = 5;
  fmt::FileHeader backwards = stored_file("b", "");
  backwards.flags |= fmt::kFileLargeSizes;
  backwards.pack_size = 0xFFFFFFFFFFFFFF00ULL;  // next block before this one
  fmt::FileHeader short_fields = stored_file("s", "");
  short_fields.overrides.head_size = 20;  // smaller than its own fields
  // Sizes are signed 64-bit values: the top bit set is no size, in either field.
  fmt::FileHeader negative_packed = stored_file("p", "");
  negative_packed.flags |= fmt::kFileLargeSizes;
  negative_packed.pack_size = 0x8000000000000010ULL;
  fmt::FileHeader negative_unpacked = stored_file("u", "");
  negative_unpacked.flags |= fmt::kFileLargeSizes;
  negative_unpacked.unp_size = 0x8000000000000000ULL;
  fmt::FileHeader negative_sub = negative_unpacked;
  negative_sub.type = fmt::kSubBlockType;
  negative_sub.name = {'C', 'M', 'T'};
  fmt::FileHeader beyond = stored_file("b", "");  // the data would end beyond any position
  beyond.flags |= fmt::kFileLargeSizes;
  beyond.pack_size = 0x7FFFFFFFFFFFFFF0ULL;
  Case cases[] = {{"head_size below 7", fmt::build_raw_block(tiny)},
                  {"next block not moving forward", fmt::build_file_header(backwards)},
                  {"header smaller than its fields", fmt::build_file_header(short_fields)},
                  {"packed size with the top bit", fmt::build_file_header(negative_packed)},
                  {"unpacked size with the top bit", fmt::build_file_header(negative_unpacked)},
                  {"sub-block size with the top bit", fmt::build_file_header(negative_sub)},
                  {"packed data beyond any position", fmt::build_file_header(beyond)}};
  for (const Case& c : cases) {
    reset_process_state();
    Bytes bytes = marker();
    append(bytes, main_header());
    append(bytes, c.block);
    append(bytes, Bytes(64, 0));
    Archive archive;
    ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr)) << c.what;
    EXPECT_EQ(archive.read_header(), 0) << c.what;
    EXPECT_TRUE(archive.broken_header) << c.what;
    EXPECT_EQ(error_reporter.exit_code, ExitCrcError) << c.what;
    EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"The file \"???\" header is corrupt"}) << c.what;
  }
}

// Type 0x7C is no block type the reader handles, but kFlagDataSize makes seek_to_next jump over
// its 5 data bytes. The next read therefore lands on the file header behind them.
TEST_F(ArchiveTest, UnknownBlocksAreSkippedWithTheirDataSize) {
  fmt::RawBlock unknown;
  unknown.type = 0x7C;
  unknown.flags = fmt::kFlagDataSize;
  unknown.data_size = 5;
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, fmt::build_raw_block(unknown));
  append(bytes, Bytes(5, 0xAB));
  append(bytes, file_block(stored_file("after.txt", "z"), "z"));
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_EQ(archive.cur_header_type, 0x7C);
  archive.seek_to_next();
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_STREQ(archive.file_header.file_name, "after.txt");
}

// first_block is where the file header begins, after the 7-byte marker and 13-byte main header.
// end_block_at is where the 7-byte end block begins. Both cuts must make the second read_header
// return 0 with one "Unexpected end of archive" line and ExitWarning.
TEST_F(ArchiveTest, TruncatedArchiveReportsTheUnexpectedEnd) {
  Bytes whole = simple_archive("cut.txt", std::string(100, 'c'));
  const size_t first_block = 7 + 13;
  const size_t end_block_at = whole.size() - 7;
  struct Case {
    const char* what;
    size_t length;
  };
  // Cut inside the data: the header still reads, the next one lies beyond the end. Cut
  // inside the next base header: a few bytes of it are there, the rest is missing.
  Case cases[] = {{"inside the data", first_block + 40}, {"inside the next base header", end_block_at + 3}};
  for (const Case& c : cases) {
    reset_process_state();
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length));
    Archive archive;
    ASSERT_TRUE(archive.open_archive(write(cut).c_str(), nullptr)) << c.what;
    ASSERT_GT(archive.read_header(), 0) << c.what;
    archive.seek_to_next();
    EXPECT_EQ(archive.read_header(), 0) << c.what;
    EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"Unexpected end of archive"}) << c.what;
    EXPECT_EQ(error_reporter.exit_code, ExitWarning) << c.what;
  }
}

TEST_F(ArchiveTest, ArchiveEndingAtABlockBoundaryEndsQuietly) {
  // Without its end block the archive ends where the last block ends: no block lies
  // beyond the file, so this is a plain end of the data.
  Bytes whole = simple_archive("whole.txt", "abc");
  // Dropping the last 7 bytes removes exactly the end block, so the file ends where the stored
  // data ends.
  Bytes cut(whole.begin(), whole.end() - 7);
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(cut).c_str(), nullptr));
  ASSERT_GT(archive.read_header(), 0);
  archive.seek_to_next();
  EXPECT_EQ(archive.read_header(), 0);
  EXPECT_TRUE(scripted::error_lines().empty());
  EXPECT_EQ(error_reporter.exit_code, ExitSuccess);
}

// The same UTF-16 name is written in both name-field forms. The wide name must come back with '/'
// turned into '\\', and kFileUnicodeName must stay set.
TEST_F(ArchiveTest, UnicodeNameForms) {
  std::u16string wide = u"caf\u00e9/\u65e5\u672c.txt";
  fmt::NameField encoded = fmt::build_name_field(wide, fmt::UnicodeForm::kEncoded);
  fmt::NameField utf8 = fmt::build_name_field(wide, fmt::UnicodeForm::kUtf8);
  for (const fmt::NameField* field : {&encoded, &utf8}) {
    fmt::FileHeader h = stored_file("", "");
    h.name = field->bytes;
    h.flags |= fmt::kFileUnicodeName;
    Bytes bytes = marker();
    append(bytes, main_header());
    append(bytes, file_block(h, ""));
    Archive archive;
    ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
    ASSERT_GT(archive.read_header(), 0);
    EXPECT_EQ(std::u16string(archive.file_header.file_name_w), u"caf\u00e9\\\u65e5\u672c.txt");
    EXPECT_TRUE(archive.file_header.flags & kFileUnicodeName);
    // The narrow name is OEM in both forms: e-acute is 0x82 in code page 437.
    EXPECT_EQ(static_cast<uint8_t>(archive.file_header.file_name[3]), 0x82);
  }
}

// After the zero that ends the OEM part, the encoded part holds only its high byte and no
// characters. The reader is expected to clear kFileUnicodeName and keep the OEM name "a".
TEST_F(ArchiveTest, EncodedNameThatDecodesToNothingClearsTheUnicodeFlag) {
  fmt::FileHeader h = stored_file("", "");
  h.name = {'a', 0, 0x00};  // OEM "a", then only the high byte
  h.flags |= fmt::kFileUnicodeName;
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, file_block(h, ""));
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_FALSE(archive.file_header.flags & kFileUnicodeName);
  EXPECT_STREQ(archive.file_header.file_name, "a");
}

TEST_F(ArchiveTest, DecodedNamesAreCutTo1023Characters) {
  // OEM name of 1100 'x', then an encoded name copying 127+2 characters repeatedly.
  std::string oem(1100, 'x');
  Bytes field(oem.begin(), oem.end());
  field.push_back(0);
  field.push_back(0);  // high
  // There are 10 rounds of four copies of 129 characters, which makes 5160 characters. That is far
  // more than the 1023 that both the wide and the narrow name must be cut to.
  for (int i = 0; i < 10; i++) {
    field.push_back(0xFF);  // four copy operations
    for (int k = 0; k < 4; k++) field.push_back(0x7F);
  }
  fmt::FileHeader h = stored_file("", "");
  h.name = field;
  h.flags |= fmt::kFileUnicodeName;
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, file_block(h, ""));
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  ASSERT_GT(archive.read_header(), 0);
  EXPECT_EQ(std::u16string(archive.file_header.file_name_w).size(), 1023u);
  EXPECT_EQ(std::string(archive.file_header.file_name).size(), 1023u);
}

TEST_F(ArchiveTest, ExtendedTimes) {
  fmt::FileHeader h = stored_file("t", "");
  h.file_time = (45u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (30u << 5) | 10u;  // 2025-06-15 10:30:20
  h.flags |= fmt::kFileExtendedTime;
  // mtime: present, +1 second, 3 fraction bytes; ctime: present, 1 fraction byte; atime absent.
  uint32_t ctime_dos = (44u << 25) | (1u << 21) | (2u << 16);
  // Each time has a nibble in the flag word, with mtime in the top one. Bit 8 marks the time as
  // present, bit 4 adds a second, and the low two bits count the fraction bytes. So 0xF means
  // present, +1 second and 3 bytes, and 0x9 means present and 1 byte.
  uint16_t flags = (0xF << 12) | (0x9 << 8);
  // The bytes follow in this order: the flag word low byte first, mtime's three fraction bytes
  // (low first, hence 0x123456), ctime's own 4-byte DOS time, and ctime's single fraction byte.
  // mtime takes its DOS time from file_time.
  h.extended_time = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0x56, 0x34, 0x12,
                     static_cast<uint8_t>(ctime_dos), static_cast<uint8_t>(ctime_dos >> 8),
                     static_cast<uint8_t>(ctime_dos >> 16), static_cast<uint8_t>(ctime_dos >> 24), 0x7F};
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, file_block(h, ""));
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  ASSERT_GT(archive.read_header(), 0);
  const FileHeader& f = archive.file_header;
  // file_time stores 10 two-second units, which is 20 seconds, and the +1 bit makes it 21.
  EXPECT_EQ(f.mtime.second, 21u);
  EXPECT_EQ(f.mtime.remainder, 0x123456u);
  EXPECT_EQ(f.ctime.year, 2024u);
  EXPECT_EQ(f.ctime.remainder, 0x7F0000u);  // one byte: the most significant of 24 bits
  EXPECT_EQ(f.atime.year, 0u);
  EXPECT_TRUE(scripted::error_lines().empty());
}

// A plain comment is returned as its bytes. One with kCommentUtf16 in file_attr is read as UTF-16
// and cut at the first zero unit, so the trailing "Z" is dropped.
TEST_F(ArchiveTest, CommentSubBlockSetsHasCommentAndReadsBothForms) {
  struct Case {
    Bytes data;
    uint32_t attr;
    std::string text;
  } cases[] = {
      {{'T', 'i', 't', 'l', 'e', '=', 'x'}, 0, "Title=x"},
      {{'H', 0, 'i', 0, 0, 0, 'Z', 0}, fmt::kCommentUtf16, "Hi"},  // cut at the first zero
  };
  for (const Case& c : cases) {
    fmt::FileHeader cmt;
    cmt.type = fmt::kSubBlockType;
    cmt.name = {'C', 'M', 'T'};
    cmt.pack_size = cmt.unp_size = c.data.size();
    cmt.file_crc = ~crc32(0xFFFFFFFFu, c.data.data(), c.data.size());
    cmt.file_attr = c.attr;
    Bytes bytes = marker();
    append(bytes, main_header());
    append(bytes, fmt::build_file_header(cmt));
    append(bytes, c.data);
    append(bytes, file_block(stored_file("f", "1"), "1"));
    append(bytes, end_block());
    std::string path = write(bytes);
    Archive archive;
    ASSERT_TRUE(archive.open_archive(path.c_str(), nullptr));
    EXPECT_TRUE(archive.has_comment);
    int64_t before = archive.position();
    char* text = nullptr;
    int32_t length = 0;
    // get_comment allocates the text, which is released with mem_free. read_archive_comment then
    // opens the file on its own and must give the same text.
    ASSERT_TRUE(archive.get_comment(&text, &length));
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text);
    mem_free(text);
    EXPECT_EQ(archive.position(), before);  // the position is restored
    char* again = nullptr;
    ASSERT_TRUE(read_archive_comment(path.c_str(), &again, &length));
    EXPECT_STREQ(again, c.text.c_str());
    mem_free(again);
  }
}

// The header is sound, but the data CRC does not match the two comment bytes. get_comment returns
// false and sets ExitCrcError, with no line written.
TEST_F(ArchiveTest, CommentWithBadDataCrcIsDropped) {
  Bytes data = {'a', 'b'};
  fmt::FileHeader cmt;
  cmt.type = fmt::kSubBlockType;
  cmt.name = {'C', 'M', 'T'};
  cmt.pack_size = cmt.unp_size = data.size();
  cmt.file_crc = 0xDEADBEEF;
  Bytes bytes = marker();
  append(bytes, main_header());
  append(bytes, fmt::build_file_header(cmt));
  append(bytes, data);
  append(bytes, end_block());
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  char* text = nullptr;
  int32_t length = 0;
  EXPECT_FALSE(archive.get_comment(&text, &length));
  EXPECT_EQ(error_reporter.exit_code, ExitCrcError);
  EXPECT_TRUE(scripted::error_lines().empty());  // these reports have no English text
}

// A declared size is a claim: a sub-block that claims more than its kind holds in memory,
// or more than its packed data can give, is damaged (exit code 3, its data dropped) before
// anything is allocated or read; data that ends before the declared size is damaged too,
// even when its CRC covers the bytes that are there.
TEST_F(ArchiveTest, SubBlocksDeclaringMoreThanTheyCanHoldAreDamaged) {
  Bytes text = {'T', 'i', 't', 'l', 'e', '=', 'x', '\n', 'a', 'b'};
  struct Case {
    const char* what;
    const char* kind;
    uint8_t method;
    uint64_t declared;
    uint16_t flags;
  } cases[] = {
      {"2 GiB comment", "CMT", '0', 0x80000000u, 0},
      {"4 GiB - 1 comment", "CMT", '0', 0xFFFFFFFEu, 0},
      {"comment just below 2 GiB", "CMT", '0', 0x7FFFFFF0u, 0},
      {"comment above its limit, packed", "CMT", '3', 17u << 20, 0},
      {"64-bit comment size", "CMT", '3', 0x100000000ULL, fmt::kFileLargeSizes},
      {"descriptor above its limit, packed", "ACL", '3', 300u << 10, 0},
      {"2 GiB descriptor", "ACL", '0', 0x80000000u, 0},
      {"stored data shorter than declared", "CMT", '0', 100, 0},
      {"packed data shorter than declared", "CMT", '3', 100, 0},
      {"descriptor shorter than declared", "ACL", '3', 4096, 0},
  };
  // For CMT cases, get_comment must fail and leave the pointer null. For ACL cases,
  // search_sub_block must still find the block, but unpack_sub_block must fail and leave the array
  // empty and unallocated. Every case must end with ExitCrcError.
  for (const Case& c : cases) {
    reset_process_state();
    Bytes packed;
    fmt::FileHeader h = sub_header_of(c.kind, text, c.method, c.declared, &packed);
    h.flags |= c.flags;
    std::string path = write(archive_with(fmt::build_file_header(h), packed));
    Archive archive;
    ASSERT_TRUE(archive.open_archive(path.c_str(), nullptr)) << c.what;
    if (std::string(c.kind) == "CMT") {
      char* comment = nullptr;
      int32_t length = 0;
      EXPECT_FALSE(archive.get_comment(&comment, &length)) << c.what;
      EXPECT_EQ(comment, nullptr) << c.what;
    } else {
      ASSERT_GT(archive.search_sub_block(c.kind), 0) << c.what;
      GrowArray<uint8_t> out;
      EXPECT_FALSE(archive.unpack_sub_block(&out, nullptr)) << c.what;
      EXPECT_EQ(out.size, 0) << c.what;
      EXPECT_EQ(out.data, nullptr) << c.what;
    }
    EXPECT_EQ(error_reporter.exit_code, ExitCrcError) << c.what;
  }
  // The same sub-blocks with their true sizes are read.
  for (uint8_t method : {uint8_t('0'), uint8_t('3')}) {
    reset_process_state();
    Bytes packed;
    fmt::FileHeader h = sub_header_of("CMT", text, method, 0, &packed);
    std::string path = write(archive_with(fmt::build_file_header(h), packed));
    char* comment = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(read_archive_comment(path.c_str(), &comment, &length)) << method;
    EXPECT_EQ(std::string(comment, static_cast<size_t>(length)), std::string(text.begin(), text.end()));
    mem_free(comment);
    EXPECT_EQ(error_reporter.exit_code, ExitSuccess);
  }
}

// The data a sub-block keeps inside its header lies between the name and the trailing
// fields (high sizes before the name, salt and extended time after the data): with any of
// them it is read whole, and the header is not corrupt.
TEST_F(ArchiveTest, SubBlocksWithLargeSizesOrExtendedTimeAreRead) {
  // Helpers for building header fields: utf16 writes each unit low byte first, word writes a
  // 16-bit value low byte first, and concat joins two byte vectors.
  auto utf16 = [](const std::u16string& t) {
    Bytes out;
    for (char16_t c : t) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
  };
  auto word = [](uint16_t w) { return Bytes{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}; };
  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each time other than mtime carries these 4 DOS-time bytes before its fraction bytes. For
  // example, in 0xFBA9 the nibbles B, A and 9 mean present with 3, 2 and 1 fraction bytes. That
  // matches the {4,5,6}, {7,8} and {9} that follow.
  const Bytes dos_time = {0x00, 0x60, 0x5A, 0x5A};
  struct Case {
    const char* what;
    uint16_t flags;
    Bytes sub_data;
    Bytes extended_time;
  } cases[] = {
      {"64-bit sizes", fmt::kFileLargeSizes, {}, {}},
      {"64-bit sizes and a stream name", fmt::kFileLargeSizes, utf16(u":note"), {}},
      {"modification time with fractions", fmt::kFileExtendedTime, {}, concat(word(0xB000), {1, 2, 3})},
      {"all four times", fmt::kFileExtendedTime, {},
       concat(concat(concat(concat(word(0xFBA9), {1, 2, 3}), concat(dos_time, {4, 5, 6})),
                     concat(dos_time, {7, 8})),
              concat(dos_time, {9}))},
      {"creation time alone", fmt::kFileExtendedTime, {}, concat(word(0x0800), dos_time)},
      // A name whose last unit ("i") would also read as a flag word of the bytes after it.
      {"stream name and extended time", fmt::kFileExtendedTime, utf16(u":wiki"), concat(word(0x9000), {7})},
      {"stream name, salt and extended time", fmt::kFileExtendedTime | fmt::kFileSalt, utf16(u":a:$DATA"),
       concat(word(0xC000), {})},
      {"everything", fmt::kFileExtendedTime | fmt::kFileSalt | fmt::kFileLargeSizes, utf16(u":stream"),
       concat(word(0xA000), {0x11, 0x22})},
  };
  Bytes text = {'T', 'i', 't', 'l', 'e', '=', 'y'};
  // Each case must read back block_data equal to its sub_data and pack_size equal to the 7 text
  // bytes. next_block_pos must lie just after those 7 bytes, the comment text must be intact, and
  // no error may be reported. The salt is set in every case, but it is checked only where
  // kFileSalt is among the flags.
  for (const Case& c : cases) {
    reset_process_state();
    Bytes packed;
    fmt::FileHeader h = sub_header_of("CMT", text, '0', 0, &packed);
    h.flags |= c.flags;
    h.sub_data = c.sub_data;
    h.extended_time = c.extended_time;
    h.salt = {9, 9, 9, 9, 9, 9, 9, 9};
    std::string path = write(archive_with(fmt::build_file_header(h), packed));
    Archive archive;
    ASSERT_TRUE(archive.open_archive(path.c_str(), nullptr)) << c.what;
    EXPECT_TRUE(archive.has_comment) << c.what;
    ASSERT_GT(archive.read_header(), 0) << c.what;
    ASSERT_EQ(archive.cur_header_type, kSubHead) << c.what;
    const FileHeader& sub = archive.sub_header;
    EXPECT_EQ(Bytes(sub.block_data.data, sub.block_data.data + sub.block_data.size), c.sub_data) << c.what;
    EXPECT_EQ(sub.full_pack_size, static_cast<int64_t>(text.size())) << c.what;
    if (c.flags & fmt::kFileSalt) {
      EXPECT_EQ(sub.salt[0], 9) << c.what;
    }
    EXPECT_EQ(archive.next_block_pos, archive.position() + static_cast<int64_t>(text.size())) << c.what;
    char* comment = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(archive.get_comment(&comment, &length)) << c.what;
    EXPECT_EQ(std::string(comment, static_cast<size_t>(length)), "Title=y") << c.what;
    mem_free(comment);
    EXPECT_TRUE(scripted::error_lines().empty()) << c.what;
    EXPECT_EQ(error_reporter.exit_code, ExitSuccess) << c.what;
  }
}

// A file of 1000 plain bytes has no marker. read_archive_comment fails, leaves the text pointer
// null, and reports the archive as unknown or damaged.
TEST_F(ArchiveTest, NoArchiveNoComment) {
  std::string path = write(Bytes(1000, 'p'), "plain.exe");
  char* text = nullptr;
  int32_t length = 0;
  EXPECT_FALSE(read_archive_comment(path.c_str(), &text, &length));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"The archive is either in unknown format or damaged"});
}

// The archive has no CMT block, so search_sub_block returns 0 and stops with the end block as the
// current header.
TEST_F(ArchiveTest, SearchStopsAtTheEndBlock) {
  Bytes bytes = simple_archive("a", "1");
  Archive archive;
  ASSERT_TRUE(archive.open_archive(write(bytes).c_str(), nullptr));
  EXPECT_EQ(archive.search_sub_block("CMT"), 0);
  EXPECT_EQ(archive.cur_header_type, kEndHead);
}

}  // namespace
