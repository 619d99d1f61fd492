// `qel a` on real trees: the block sequence, names, attributes, times, exclusions, the
// comment, and failures that must leave no archive behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/archive.h"
#include "platform/runtime.h"
#include "qel/commands/add_command.h"
#include "qel/commands/cli.h"
#include "qel/commands/masks.h"
#include "qel/format/utf.h"
#include "qel/host/host.h"
#include "support/test_env.h"
#include "writer/walker.h"

namespace fs = std::filesystem;
using writer_test::Block;
using writer_test::bytes_of;

namespace {

using Bytes = std::vector<uint8_t>;

// The non-ASCII names below are given as UTF-8 literals and turned into paths through
// path_from_utf8.
fs::path u8(const std::string& text) { return qel::host::path_from_utf8(text); }

// Through the path itself, so that Windows opens the file by its UTF-16 name.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs in a fresh folder that is the current folder for the test's length.
class AddCommand : public testing::Test {
 protected:
  // Relative names given to qel resolve against the current folder; TearDown restores the previous
  // folder so that later tests do not run inside the temporary one.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  // tree/a.txt, tree/empty/, tree/ro.txt (read-only), tree/sub/empty.bin (0 bytes),
  // tree/sub/été.txt, tree/sub/Привет.txt
  void make_tree() {
    fs::create_directories(u8("tree/sub"));
    fs::create_directories(u8("tree/empty"));
    write_text(u8("tree/a.txt"), "hello");
    write_text(u8("tree/ro.txt"), "read only");
    // Removing every write bit makes ro.txt the read-only case for the attribute checks.
    fs::permissions(u8("tree/ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_text(u8("tree/sub/empty.bin"), "");
    write_text(u8("tree/sub/été.txt"), std::string(100, 'x'));
    write_text(u8("tree/sub/Привет.txt"), "privet");
  }

  std::vector<Block> archive_blocks(const std::string& name) { return writer_test::walk_archive(read_bytes(u8(name))); }

  static std::vector<std::u16string> file_names(const std::vector<Block>& blocks) {
    std::vector<std::u16string> names;
    // Only blocks of type 0x74 carry the entry names compared with file lists, so the opening,
    // closing and comment blocks are left out.
    for (const Block& b : blocks)
      if (b.type == 0x74) names.push_back(b.wide_name);
    return names;
  }

  int qel(std::vector<std::string> args) { return qel::commands::qel_main(args); }

  TempDir dir_;
  fs::path previous_;
};

TEST_F(AddCommand, TreeGivesFoldersAfterTheirContents) {
  make_tree();
  // With -m0, method '0' is expected, and the stored data is compared byte for byte with the file
  // contents.
  ASSERT_EQ(qel({"a", "-m0", "out.qel", "tree"}), 0);
  std::vector<Block> blocks = archive_blocks("out.qel");
  // The count is ten: the opening 0x73 block, the eight entries listed below and the closing 0x7B
  // block.
  ASSERT_EQ(blocks.size(), 10u);
  EXPECT_EQ(blocks.front().type, 0x73);
  EXPECT_EQ(blocks.back().type, 0x7B);
  for (const Block& b : blocks) EXPECT_TRUE(b.crc_ok) << b.offset;
  // Each folder entry comes after every entry below it: tree\sub follows its three files, and tree
  // comes last of all.
  EXPECT_EQ(file_names(blocks), (std::vector<std::u16string>{
                                    u"tree\\a.txt", u"tree\\empty", u"tree\\ro.txt", u"tree\\sub\\empty.bin",
                                    u"tree\\sub\\été.txt", u"tree\\sub\\Привет.txt", u"tree\\sub", u"tree"}));

  const uint8_t host = qel::host::host_os_field();
  // The first and last blocks are skipped, so only the eight entries are checked.
  for (size_t i = 1; i + 1 < blocks.size(); i++) {
    const Block& b = blocks[i];
    bool folder = b.wide_name == u"tree" || b.wide_name == u"tree\\sub" || b.wide_name == u"tree\\empty";
    // A folder entry has all three 0x00E0 bits set; a file entry must not have all of them.
    EXPECT_EQ((b.flags & 0x00E0) == 0x00E0, folder) << qel::format::utf16_to_utf8(b.wide_name);
    EXPECT_EQ(b.host_os, host);
    EXPECT_EQ(b.flags & 0x1000, 0x1000);  // extended time
    EXPECT_EQ(b.unp_ver, 29);
    EXPECT_EQ(b.method, '0');
  }
  // Following the order above, blocks[1] is tree\a.txt, [3] ro.txt, [4] empty.bin, [5] été.txt and
  // [6] Привет.txt.
  const Block& a = blocks[1];
  EXPECT_EQ(a.data, bytes_of("hello"));
  EXPECT_EQ(a.file_crc, 0x3610A686u);
  EXPECT_EQ(blocks[4].unp_size, 0u);  // empty.bin
  EXPECT_EQ(blocks[4].pack_size, 0u);
  EXPECT_EQ(blocks[5].data, Bytes(100, 'x'));
  EXPECT_EQ(blocks[6].data, bytes_of("privet"));
  // The Cyrillic name needs the Unicode form; plain ASCII never does.
  EXPECT_EQ(blocks[6].flags & 0x0200, 0x0200);
  EXPECT_EQ(a.flags & 0x0200, 0);

  const Block& ro = blocks[3];
  // With host field 3, the attribute holds mode bits (type bits masked by 0170000, write bits by
  // 0222); otherwise, as the expectations show, 0x01 marks the read-only file and 0x10 a folder.
  if (host == 3) {
    EXPECT_EQ(ro.file_attr & 0170000, 0100000u);  // a regular file
    EXPECT_EQ(ro.file_attr & 0222, 0u);
    EXPECT_EQ(blocks[8].file_attr & 0170000, 0040000u);  // tree\sub is a folder
  } else {
    EXPECT_EQ(ro.file_attr & 0x01, 0x01u);
    EXPECT_EQ(a.file_attr & 0x01, 0u);
    EXPECT_EQ(blocks[8].file_attr & 0x10, 0x10u);
  }
}

// --host windows writes Windows attributes wherever the archive is made: read-only where
// the owner may not write, folders as folders. --host unix needs a system with
// permission bits.
TEST_F(AddCommand, HostStyleOfTheAttributes) {
  make_tree();
  // Only bits 0x31 are compared: 0x01 is set for ro.txt alone, 0x10 for the two folders and 0x20
  // for the files.
  ASSERT_EQ(qel({"a", "-m0", "--host", "windows", "win.qel", "tree"}), 0);
  const struct {
    std::u16string name;
    uint32_t attributes;
  } expected[] = {{u"tree\\a.txt", 0x20}, {u"tree\\ro.txt", 0x21}, {u"tree\\empty", 0x10}, {u"tree\\sub", 0x10}};
  std::vector<Block> blocks = archive_blocks("win.qel");
  for (const auto& e : expected) {
    bool seen = false;
    for (const Block& b : blocks) {
      if (b.type != 0x74 || b.wide_name != e.name) continue;
      seen = true;
      EXPECT_EQ(b.host_os, 2) << qel::format::utf16_to_utf8(e.name);
      EXPECT_EQ(b.file_attr & 0x31, e.attributes) << qel::format::utf16_to_utf8(e.name);
    }
    EXPECT_TRUE(seen) << qel::format::utf16_to_utf8(e.name);
  }

  // The result is judged by host: where the host field is 3 the unix form must succeed, and
  // elsewhere it must fail with 7 and leave no file.
  int unix_result = qel({"a", "-m0", "--host", "unix", "unix.qel", "tree"});
  if (qel::host::host_os_field() == 3) {
    ASSERT_EQ(unix_result, 0);
    for (const Block& b : archive_blocks("unix.qel")) {
      if (b.type == 0x74) {
        EXPECT_EQ(b.host_os, 3);
      }
    }
  } else {
    EXPECT_EQ(unix_result, 7);
    EXPECT_FALSE(fs::exists(u8("unix.qel")));
  }
  // An unknown host name is refused with the same code 7.
  EXPECT_EQ(qel({"a", "--host", "mac", "bad.qel", "tree"}), 7);
}

TEST_F(AddCommand, ModificationTimeWithFractionAndOddSecond) {
  write_text(u8("t.txt"), "t");
  // 2020-05-06 07:08:09.1234567 UTC, as a FILETIME.
  const uint64_t when = 132332716891234567ull;
  // The 64-bit value is split into its low and high 32-bit halves for the FileTime fields.
  os::FileTime ft = {static_cast<uint32_t>(when), static_cast<uint32_t>(when >> 32)};
  os::Handle h = os::create_file("t.txt", os::kGenericWrite, 0, os::kOpenExisting, 0);
  ASSERT_NE(h, os::kInvalidHandle);
  ASSERT_TRUE(os::set_file_time(h, nullptr, nullptr, &ft));
  os::close_handle(h);

  ASSERT_EQ(qel({"a", "-m0", "t.qel", "t.txt"}), 0);
  std::vector<Block> blocks = archive_blocks("t.qel");
  ASSERT_EQ(blocks.size(), 3u);
  // Time zones move whole minutes: the seconds and the fraction stay.
  EXPECT_EQ(blocks[1].file_time & 0x1F, 4u);
  // At least five bytes are needed for the bytes 2 to 4 compared below.
  ASSERT_GE(blocks[1].extended_time.size(), 5u);
  EXPECT_EQ(blocks[1].extended_time[1] >> 4, 0xF);  // present, odd second, three bytes
  EXPECT_EQ(Bytes(blocks[1].extended_time.begin() + 2, blocks[1].extended_time.begin() + 5),
            (Bytes{0x87, 0xD6, 0x12}));
}

TEST_F(AddCommand, NamesAreRelativeWithoutDotPrefix) {
  make_tree();
  // The "./" prefix and "sub/.." are resolved away, and a folder given with a trailing slash still
  // adds its contents and itself.
  ASSERT_EQ(qel({"a", "-m0", "out.qel", "./tree/sub/../a.txt", "tree/sub/"}), 0);
  EXPECT_EQ(file_names(archive_blocks("out.qel")),
            (std::vector<std::u16string>{u"tree\\a.txt", u"tree\\sub\\empty.bin", u"tree\\sub\\été.txt",
                                         u"tree\\sub\\Привет.txt", u"tree\\sub"}));
  // "." puts the contents at the top, and the archive does not take itself in.
  fs::current_path(u8("tree/sub"));
  ASSERT_EQ(qel({"a", "-m0", "self.qel", "."}), 0);
  // The second run finds self.qel from the first in the folder and must still leave it out; the
  // archive is replaced, not added to.
  ASSERT_EQ(qel({"a", "-m0", "self.qel", "."}), 0);
  EXPECT_EQ(file_names(archive_blocks("self.qel")),
            (std::vector<std::u16string>{u"empty.bin", u"été.txt", u"Привет.txt"}));
}

TEST_F(AddCommand, ExclusionMasks) {
  make_tree();
  // Masks are given both as a separate argument and joined to -x: *.BIN removes empty.bin despite
  // the case difference, the path mask é* removes été.txt, and "empty" removes tree\empty by its
  // name alone.
  ASSERT_EQ(qel({"a", "-m0", "-x", "*.BIN", "-xtree/sub/é*", "-x", "empty", "out.qel", "tree"}), 0);
  EXPECT_EQ(file_names(archive_blocks("out.qel")),
            (std::vector<std::u16string>{u"tree\\a.txt", u"tree\\ro.txt", u"tree\\sub\\Привет.txt", u"tree\\sub",
                                         u"tree"}));
  // A folder mask with a path leaves out everything below it.
  ASSERT_EQ(qel({"a", "-m0", "-x", "tree\\sub", "out.qel", "tree"}), 0);
  // The second run overwrites out.qel; the backslash folder mask removes tree\sub and its three
  // files.
  EXPECT_EQ(file_names(archive_blocks("out.qel")),
            (std::vector<std::u16string>{u"tree\\a.txt", u"tree\\empty", u"tree\\ro.txt", u"tree"}));
}

TEST_F(AddCommand, CommentSubBlockFollowsTheMainHeader) {
  write_text(u8("f.txt"), "f");
  write_text(u8("ascii.txt"), "Title=Setup\r\n");
  write_text(u8("utf8.txt"), "Title=Установка");
  ASSERT_EQ(qel({"a", "-m0", "-z", "ascii.txt", "a.qel", "f.txt"}), 0);
  std::vector<Block> blocks = archive_blocks("a.qel");
  ASSERT_EQ(blocks.size(), 4u);
  // With a comment, the 0x7A block sits right after the opening block, which makes four blocks in
  // all.
  EXPECT_EQ(blocks[1].type, 0x7A);
  EXPECT_EQ(blocks[1].name_field, bytes_of("CMT"));
  EXPECT_EQ(blocks[1].file_attr, 0u);
  EXPECT_EQ(blocks[1].data, bytes_of("Title=Setup\r\n"));

  ASSERT_EQ(qel({"a", "-m0", "-zutf8.txt", "u.qel", "f.txt"}), 0);
  blocks = archive_blocks("u.qel");
  ASSERT_EQ(blocks.size(), 4u);
  // file_attr 0 marked the 8-bit text kept as given; 1 marks the UTF-16 form built from the UTF-8
  // file.
  EXPECT_EQ(blocks[1].file_attr, 1u);
  // The expected data is the text in UTF-16, with the low byte of each unit first.
  std::u16string expected = u"Title=Установка";
  Bytes utf16;
  for (char16_t c : expected) {
    utf16.push_back(static_cast<uint8_t>(c));
    utf16.push_back(static_cast<uint8_t>(c >> 8));
  }
  EXPECT_EQ(blocks[1].data, utf16);
}

TEST(CommentText, FormsByContent) {
  using qel::commands::prepare_comment;
  // A byte-order mark is stripped from the stored bytes: FF FE gives UTF-16 and EF BB BF gives
  // 8-bit text, while valid UTF-8 with no mark (C3 A9) is stored as UTF-16, E9 00.
  qel::commands::CommentData d = prepare_comment(Bytes{0xFF, 0xFE, 'A', 0});
  EXPECT_TRUE(d.utf16);
  EXPECT_EQ(d.bytes, (Bytes{'A', 0}));
  d = prepare_comment(Bytes{0xEF, 0xBB, 0xBF, 'A'});
  EXPECT_FALSE(d.utf16);
  EXPECT_EQ(d.bytes, (Bytes{'A'}));
  d = prepare_comment(Bytes{'A', 0xE9});  // not UTF-8: 8-bit text kept as it is
  EXPECT_FALSE(d.utf16);
  EXPECT_EQ(d.bytes, (Bytes{'A', 0xE9}));
  d = prepare_comment(Bytes{0xC3, 0xA9});
  EXPECT_TRUE(d.utf16);
  EXPECT_EQ(d.bytes, (Bytes{0xE9, 0}));
}

TEST_F(AddCommand, FailuresLeaveNoArchive) {
  write_text(u8("f.txt"), "f");
  // A missing input or comment file gives 6; no files, the -q switch, a bare -x, an unknown
  // command or no arguments give 7; an archive in a folder that does not exist gives 9.
  EXPECT_EQ(qel({"a", "-m0", "out.qel", "f.txt", "missing.txt"}), 6);
  EXPECT_EQ(qel({"a", "-m0", "-z", "missing.txt", "out.qel", "f.txt"}), 6);
  EXPECT_EQ(qel({"a", "-m0", "out.qel"}), 7);
  EXPECT_EQ(qel({"a", "-q", "out.qel", "f.txt"}), 7);
  EXPECT_EQ(qel({"a", "-m0", "-x"}), 7);
  EXPECT_EQ(qel({"frobnicate"}), 7);
  EXPECT_EQ(qel({}), 7);
  EXPECT_EQ(qel({"a", "-m0", "no/such/folder/out.qel", "f.txt"}), 9);
  // Only the input file is left: no archive and no temporary file.
  std::vector<std::string> left;
  // The folder is listed only after all the failing runs, so a leftover from any of them fails
  // this check.
  for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"f.txt"});
  EXPECT_EQ(qel({"-h"}), 0);
  // -h succeeds, and since no out.qel was made, listing it must fail.
  EXPECT_NE(qel({"l", "out.qel"}), 0);
}

// The installer reads a comment of at most 16 MiB and takes a larger one for a damaged one:
// qel a writes none larger.
TEST_F(AddCommand, CommentLargerThanTheInstallerReadsIsRefused) {
  write_text(u8("f.txt"), "f");
  // 16 << 20 is 16 MiB: full.txt is exactly the largest comment accepted and over.txt one byte
  // more, which qel a refuses with 2, leaving no archive.
  write_text(u8("full.txt"), std::string(16 << 20, 'A'));
  write_text(u8("over.txt"), std::string((16 << 20) + 1, 'A'));
  EXPECT_EQ(qel({"a", "-m0", "-z", "over.txt", "over.qel", "f.txt"}), 2);
  EXPECT_FALSE(fs::exists(dir_.path() + "/over.qel"));
  // Here -m1 is used, and the comment is read back through read_archive_comment; the text it
  // returns is released with mem_free.
  ASSERT_EQ(qel({"a", "-m1", "-z", "full.txt", "full.qel", "f.txt"}), 0);
  char* text = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(read_archive_comment((dir_.path() + "/full.qel").c_str(), &text, &length));
  EXPECT_EQ(length, 16 << 20);
  mem_free(text);
}

TEST_F(AddCommand, ReplacesAnExistingArchive) {
  write_text(u8("f.txt"), "first");
  ASSERT_EQ(qel({"a", "-m0", "out.qel", "f.txt"}), 0);
  write_text(u8("g.txt"), "second");
  ASSERT_EQ(qel({"a", "-m0", "out.qel", "g.txt"}), 0);
  // Only g.txt's entry is left: f.txt from the first run is gone.
  EXPECT_EQ(file_names(archive_blocks("out.qel")), std::vector<std::u16string>{u"g.txt"});
}

TEST(ExclusionMaskMatching, Wildcards) {
  using qel::commands::match_wildcards;
  // Matching ignores case; * may span dots and backslashes and also matches an empty name, while ?
  // needs exactly one character.
  EXPECT_TRUE(match_wildcards(u"*.txt", u"a.b.TXT"));
  EXPECT_TRUE(match_wildcards(u"a?c", u"abc"));
  EXPECT_FALSE(match_wildcards(u"ab?", u"ab"));
  EXPECT_TRUE(match_wildcards(u"*", u""));
  EXPECT_TRUE(match_wildcards(u"d*\\*.log", u"dir\\sub\\x.log"));
  // The pattern must cover the whole name, so a trailing .bak defeats *.txt.
  EXPECT_FALSE(match_wildcards(u"*.txt", u"a.txt.bak"));
}

}  // namespace
