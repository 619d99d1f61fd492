// The archive writer on memory: block sequence, header fields, the comment sub-block,
// 64-bit sizes, solid flags and files that end early.
#include <gtest/gtest.h>

#include "extract/crc32.h"
#include "qel/format/blocks.h"
#include "qel/writer/archive_writer.h"
#include "writer/walker.h"

using namespace qel;
using writer_test::Block;
using writer_test::bytes_of;

namespace {

using Bytes = std::vector<uint8_t>;

// The fixed time has odd seconds and a fraction, so the writer has to add an extended time field.
writer::EntryMeta meta_named(const std::u16string& name) {
  writer::EntryMeta meta;
  meta.name = format::build_name_field(name, format::UnicodeForm::kEncoded);
  meta.host_os = format::kHostWindows;
  meta.attributes = 0x20;
  meta.mtime = TimeValue{2020, 5, 6, 7, 8, 9, 1234567};
  return meta;
}

// CRC-32 as the headers store it, to compare with file_crc.
uint32_t crc_of(const std::string& text) { return ~crc32(0xFFFFFFFFu, text.data(), text.size()); }

// Stored data with a declared bound and solid support, to reach the paths that the LZ
// encoder will take.
class TestPacker : public writer::StoredPacker {
 public:
  // The bound comes back for any input size, so a bound of 2^33 makes the writer choose 64-bit
  // size fields for a 5-byte file.
  explicit TestPacker(uint64_t bound) : bound_(bound) {}
  uint8_t method() const override { return '3'; }
  uint16_t dictionary_flags() const override { return 0x00C0; }
  uint64_t max_packed_size(uint64_t) const override { return bound_; }
  bool supports_solid() const override { return true; }
  // Records the solid argument of each begin_item call, so a test can see which files the packer
  // began.
  void begin_item(bool solid) override { solid_calls.push_back(solid); }
  std::vector<bool> solid_calls;

 private:
  uint64_t bound_;
};

TEST(ArchiveWriter, WritesTheBlockSequenceWithItsFields) {
  writer::MemoryOutput out;
  writer::ArchiveWriter archive(out);
  writer::StoredPacker stored;
  archive.begin(0);
  // Passes the comment as 8-bit text, not UTF-16, packed by the stored packer.
  archive.add_comment(bytes_of("Title=Demo"), false, stored, format::kHostWindows);
  writer::EntryMeta folder = meta_named(u"docs");
  folder.attributes = 0x10;
  archive.add_folder(folder);
  writer::MemorySource hello(bytes_of("hello"));
  writer::FileResult result = archive.add_file(meta_named(u"docs\\a.txt"), 5, hello, stored, false);
  archive.end();
  EXPECT_EQ(result.crc, 0x3610A686u);

  std::vector<Block> blocks = writer_test::walk_archive(out.bytes());
  // Expects five blocks: main header, comment sub-block, folder, file, end of archive.
  ASSERT_EQ(blocks.size(), 5u);
  for (const Block& b : blocks) EXPECT_TRUE(b.crc_ok) << b.offset;
  EXPECT_EQ(blocks[0].type, 0x73);
  // The main header comes right after the 7-byte marker.
  EXPECT_EQ(blocks[0].offset, 7u);

  const Block& comment = blocks[1];
  EXPECT_EQ(comment.type, 0x7A);
  EXPECT_EQ(comment.name_field, bytes_of("CMT"));
  EXPECT_EQ(comment.head_size, 32 + 3);  // no data inside the header
  EXPECT_EQ(comment.file_attr, 0u);
  EXPECT_EQ(comment.method, '0');
  EXPECT_EQ(comment.unp_ver, 29);
  EXPECT_EQ(comment.data, bytes_of("Title=Demo"));
  EXPECT_EQ(comment.file_crc, crc_of("Title=Demo"));

  const Block& dir = blocks[2];
  EXPECT_EQ(dir.type, 0x74);
  // Folder entries carry all three bits of 0x00E0.
  EXPECT_EQ(dir.flags & 0x00E0, 0x00E0);
  EXPECT_EQ(dir.wide_name, u"docs");
  EXPECT_EQ(dir.pack_size, 0u);
  EXPECT_EQ(dir.file_attr, 0x10u);

  const Block& file = blocks[3];
  // Only 0x8000 and the extended-time bit 0x1000: the sizes fit in 32 bits and no large-size or
  // solid bit is set.
  EXPECT_EQ(file.flags, 0x8000 | 0x1000);
  EXPECT_EQ(file.wide_name, u"docs\\a.txt");
  EXPECT_EQ(file.host_os, format::kHostWindows);
  EXPECT_EQ(file.pack_size, 5u);
  EXPECT_EQ(file.unp_size, 5u);
  EXPECT_EQ(file.file_crc, 0x3610A686u);
  EXPECT_EQ(file.data, bytes_of("hello"));
  // 2020-05-06 07:08:09: the DOS time holds 8 seconds; the extended time adds one and
  // the fraction 1234567 (0x12D687) in three bytes.
  EXPECT_EQ(file.file_time, 4u | 8u << 5 | 7u << 11 | 6u << 16 | 5u << 21 | 40u << 25);
  // Flag word 0xF000 in little-endian, then the three fraction bytes low first; the walker reads 2
  // + 3 bytes.
  EXPECT_EQ(file.extended_time, (Bytes{0x00, 0xF0, 0x87, 0xD6, 0x12}));

  EXPECT_EQ(blocks[4].type, 0x7B);
  // The end block is the archive's last 7 bytes.
  EXPECT_EQ(blocks[4].offset + 7, out.bytes().size());
}

TEST(ArchiveWriter, Utf16CommentSetsItsSubBlockFlag) {
  writer::MemoryOutput out;
  writer::ArchiveWriter archive(out);
  writer::StoredPacker stored;
  archive.begin(0);
  // UTF-16LE bytes for "A" and U+0416, flagged as UTF-16.
  archive.add_comment(Bytes{'A', 0, 0x16, 0x04}, true, stored, format::kHostUnix);
  archive.end();
  std::vector<Block> blocks = writer_test::walk_archive(out.bytes());
  ASSERT_EQ(blocks.size(), 3u);
  // The UTF-16 flag of the comment shows as file_attr 1 of its sub-block.
  EXPECT_EQ(blocks[1].file_attr, 1u);
  EXPECT_EQ(blocks[1].data, (Bytes{'A', 0, 0x16, 0x04}));
}

TEST(ArchiveWriter, LargeSizeFieldsWhenThePackedBoundNeedsThem) {
  writer::MemoryOutput out;
  writer::ArchiveWriter archive(out);
  TestPacker packer(uint64_t{1} << 33);
  archive.begin(0);
  writer::MemorySource data(bytes_of("12345"));
  archive.add_file(meta_named(u"big"), 5, data, packer, false);
  archive.end();
  std::vector<Block> blocks = writer_test::walk_archive(out.bytes());
  ASSERT_EQ(blocks.size(), 3u);
  const Block& file = blocks[1];
  EXPECT_TRUE(file.crc_ok);
  EXPECT_EQ(file.flags & 0x0100, 0x0100);
  EXPECT_EQ(file.head_size, 32 + 8 + 3 + 5);  // high sizes, name, extended time
  EXPECT_EQ(file.pack_size, 5u);
  EXPECT_EQ(file.unp_size, 5u);
  EXPECT_EQ(file.method, '3');
  // The packer's dictionary flags 0x00C0 land in the header's 0x00E0 bits.
  EXPECT_EQ(file.flags & 0x00E0, 0x00C0);

  // 0xFFFFFFFF in the first argument needs large sizes, while 0xFFFFFFFF in the second does not;
  // any value from 2^32 needs them.
  EXPECT_FALSE(writer::needs_large_sizes(0xFFFFFFFEu, 0xFFFFFFFFu));
  EXPECT_TRUE(writer::needs_large_sizes(0xFFFFFFFFu, 0));  // would read as "size not given"
  EXPECT_TRUE(writer::needs_large_sizes(5, 0x100000000ull));
}

TEST(ArchiveWriter, SolidFlagFromTheSecondPackedFileOnEmptyFilesStored) {
  writer::MemoryOutput out;
  writer::ArchiveWriter archive(out);
  TestPacker packer(100);
  archive.begin(format::kMainSolid);
  writer::MemorySource a(bytes_of("aaa")), empty(Bytes{}), b(bytes_of("bbb"));
  archive.add_file(meta_named(u"a"), 3, a, packer, false);
  // The empty file asks for solid but comes out stored, with method '0' and no begin_item call.
  archive.add_file(meta_named(u"empty"), 0, empty, packer, true);
  archive.add_file(meta_named(u"b"), 3, b, packer, true);
  archive.end();
  std::vector<Block> blocks = writer_test::walk_archive(out.bytes());
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].flags, format::kMainSolid);
  // Nothing packed precedes the first file, so it has no history to continue.
  EXPECT_EQ(blocks[1].flags & 0x0010, 0);
  EXPECT_EQ(blocks[2].flags & 0x0010, 0);  // empty: stored, outside the history
  EXPECT_EQ(blocks[2].method, '0');
  EXPECT_EQ(blocks[3].flags & 0x0010, 0x0010);
  // begin_item was called for "a" (not solid) and "b" (solid) only.
  EXPECT_EQ(packer.solid_calls, (std::vector<bool>{false, true}));
}

TEST(ArchiveWriter, FileThatEndsEarlyGetsItsRealSize) {
  writer::MemoryOutput out;
  writer::ArchiveWriter archive(out);
  writer::StoredPacker stored;
  archive.begin(0);
  writer::MemorySource shrunk(bytes_of("abc"));
  // The listed size is 10, but the source gives only 3 bytes.
  archive.add_file(meta_named(u"shrunk"), 10, shrunk, stored, false);
  archive.end();
  std::vector<Block> blocks = writer_test::walk_archive(out.bytes());
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[1].crc_ok);
  // The header carries the real size 3, its CRC still holds, and the end block still follows.
  EXPECT_EQ(blocks[1].unp_size, 3u);
  EXPECT_EQ(blocks[1].file_crc, crc_of("abc"));
  EXPECT_EQ(blocks[2].type, 0x7B);
}

}  // namespace
