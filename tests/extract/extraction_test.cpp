// The extraction run end to end on small crafted archives: what lands on disk, the lines
// written and the exit code, for the normal paths and for the failure tables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifdef _WIN32
// The system headers declare a FatalExit of their own; keep it out of the way of ours.
#define FatalExit system_FatalExit
#include <windows.h>
#undef FatalExit
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/run_state.h"
#include "archive/disk_file.h"
#include "extract/crc32.h"
#include "extract/extract_run.h"
#include "extract/wait_step.h"
#include "platform/os/os.h"
#include "qel/format/blocks.h"
#include "qel/format/names.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"
#include "extract/extraction_fixture.h"
#include "ui/prompts.h"

namespace fmt = qel::format;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A DOS time: 2024-03-05 12:34:56.
constexpr uint32_t kDosTime = (44u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u;

struct Entry {
  std::string name;
  std::string data;
  uint16_t flags = 0;
  uint8_t unp_ver = 29;
  uint8_t method = '0';
  uint32_t attr = 0x20;
  uint8_t host_os = 2;
  bool bad_data_crc = false;
  bool bad_header_crc = false;
  bool folder = false;
  Bytes packed{};              // data behind the header in place of `data`, when not empty
  uint64_t declared_size = 0;  // the unpacked size in the header, when not 0
  uint64_t packed_size = 0;    // the packed size in the header (64-bit fields), when not 0
};

Bytes file_block(const Entry& e) {
  fmt::FileHeader h;
  h.name.assign(e.name.begin(), e.name.end());
  h.pack_size = h.unp_size = e.data.size();
  if (!e.packed.empty()) h.pack_size = e.packed.size();
  if (e.declared_size) h.unp_size = e.declared_size;
  if (e.packed_size) h.pack_size = e.packed_size;
  h.file_crc = ~crc32(0xFFFFFFFFu, e.data.data(), e.data.size()) ^ (e.bad_data_crc ? 1u : 0u);
  h.file_time = kDosTime;
  h.file_attr = e.folder ? 0x10 : e.attr;
  h.host_os = e.host_os;
  h.unp_ver = e.unp_ver;
  h.method = e.method;
  h.flags = static_cast<uint16_t>(e.flags | (e.folder ? fmt::kFileDirectory : 0));
  if (e.bad_header_crc) h.overrides.head_crc = 0x0BAD;
  if (e.packed_size) h.flags |= fmt::kFileLargeSizes;
  Bytes out = fmt::build_file_header(h);
  if (e.packed.empty())
    out.insert(out.end(), e.data.begin(), e.data.end());
  else
    out.insert(out.end(), e.packed.begin(), e.packed.end());
  return out;
}

Bytes sub_block(const std::string& name, const std::string& data) {
  fmt::FileHeader h;
  h.type = fmt::kSubBlockType;
  h.name.assign(name.begin(), name.end());
  h.pack_size = h.unp_size = data.size();
  h.file_crc = ~crc32(0xFFFFFFFFu, data.data(), data.size());
  Bytes out = fmt::build_file_header(h);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes archive_of(const std::vector<Bytes>& blocks, uint16_t main_flags = 0) {
  Bytes out(fmt::kMarker.begin(), fmt::kMarker.end());
  fmt::MainHeader main;
  main.flags = main_flags;
  append(out, fmt::build_main_header(main));
  for (const Bytes& b : blocks) append(out, b);
  append(out, fmt::build_end_header(fmt::EndHeader{}));
  return out;
}

using ExtractionTest = ExtractionFixture;

TEST_F(ExtractionTest, StoredTreeWithFoldersEmptyFilesAndTimes) {
  Bytes archive = archive_of({
      file_block({"docs", "", 0, 29, '0', 0x10, 2, false, false, true}),
      file_block({"docs\\readme.txt", "read me\n"}),
      file_block({"docs/sub/empty.txt", ""}),
      file_block({"empty-folder", "", 0, 29, '0', 0x10, 2, false, false, true}),
      file_block({"top.bin", std::string("\0\1\2\3", 4)}),
  });
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(tree(), (std::vector<std::string>{"docs/", "docs/readme.txt", "docs/sub/", "docs/sub/empty.txt",
                                              "empty-folder/", "top.bin"}));
  EXPECT_EQ(read_file_bytes(at("docs/readme.txt")), "read me\n");
  EXPECT_EQ(read_file_bytes(at("top.bin")), std::string("\0\1\2\3", 4));
  EXPECT_EQ(scripted::state().reported_files,
            (std::vector<std::string>{"docs", "docs\\readme.txt", "docs\\sub\\empty.txt", "empty-folder", "top.bin"}));
  EXPECT_TRUE(scripted::error_lines().empty());
  // The modification time of files and folders is restored (local time).
  struct tm expected = {};
  expected.tm_year = 124, expected.tm_mon = 2, expected.tm_mday = 5;
  expected.tm_hour = 12, expected.tm_min = 34, expected.tm_sec = 56, expected.tm_isdst = -1;
  time_t want = mktime(&expected);
  struct stat st;
  ASSERT_EQ(stat(at("top.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, want);
  ASSERT_EQ(stat(at("empty-folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, want);
}

TEST_F(ExtractionTest, ReadOnlyFilesStayReadOnly) {
  Entry ro{"ro.txt", "locked", 0, 29, '0', 0x21};
  EXPECT_EQ(extract(archive_of({file_block(ro)})), ExitSuccess);
  EXPECT_EQ(os::get_file_attributes((dest + "\\ro.txt").c_str()) & os::kAttrReadOnly, os::kAttrReadOnly);
}

TEST_F(ExtractionTest, UnicodeNamesInBothForms) {
  std::u16string wide = u"\u00e9t\u00e9\\\u65e5\u672c.txt";
  for (fmt::UnicodeForm form : {fmt::UnicodeForm::kEncoded, fmt::UnicodeForm::kUtf8}) {
    empty_destination();
    fmt::NameField field = fmt::build_name_field(wide, form);
    Entry e{std::string(field.bytes.begin(), field.bytes.end()), "unicode", fmt::kFileUnicodeName};
    EXPECT_EQ(extract(archive_of({file_block(e)})), ExitSuccess);
    EXPECT_EQ(read_file_bytes(at(u8"\u00e9t\u00e9/\u65e5\u672c.txt")), "unicode");
  }
}

TEST_F(ExtractionTest, TheNameShownIsTheNameTheFileGets) {
  // A Unicode name that is no valid ANSI name (it holds controls) beside a harmless narrow
  // name: the file gets the Unicode name, so that is the name the front end is given (and
  // shows in its harmless form), not the narrow one.
  const std::u16string wide = u"evil\x1b]0;pwned\x07.txt";
  const std::string narrow = "readme.txt";
  Bytes encoded = fmt::encode_unicode_name(narrow, wide);
  Entry e{narrow + std::string(1, '\0') + std::string(encoded.begin(), encoded.end()), "data", fmt::kFileUnicodeName};
  extract(archive_of({file_block(e)}));
  EXPECT_EQ(scripted::state().reported_files, (std::vector<std::string>{"evil\x1b]0;pwned\x07.txt"}));
#ifndef _WIN32
  EXPECT_EQ(tree(), (std::vector<std::string>{"evil\x1b]0;pwned\x07.txt"}));
#endif
}

TEST_F(ExtractionTest, HostileNamesStayInsideTheDestination) {
  std::vector<std::string> names = {"..\\..\\escape1.txt", "/abs/escape2.txt", "C:\\escape3.txt",
                                    "\\\\server\\share\\escape4.txt", "a\\..\\..\\escape5.txt", "./.\\../escape6.txt",
                                    "c:..\\escape7.txt", std::string(1100, 'n') + ".txt", ".. \\escape8.txt",
                                    ". .\\escape9.txt", "a\\.. \\escape10.txt", "a\\ . \\escape11.txt"};
  std::vector<Bytes> blocks;
  for (const std::string& n : names) blocks.push_back(file_block({n, "x"}));
  extract(archive_of(blocks));
  // Nothing was written outside dest: root holds only dest and the archive.
  std::vector<std::string> outside;
  for (auto& entry : fs::directory_iterator(fs::u8path(root.path()))) outside.push_back(entry.path().filename().string());
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"dest", "setup.qel"}));
  for (int i : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) EXPECT_TRUE(present("escape" + std::to_string(i) + ".txt")) << i;
  EXPECT_TRUE(present("abs/escape2.txt"));  // the leading separator is dropped, the folder kept
}

// Names that, once made safe, name nothing below the destination ("x\..", ".", ".. "): a
// folder entry is passed over, so that its attributes and time never reach the destination
// itself (a read-only one would stop every later file); a file cannot be created.
TEST_F(ExtractionTest, NamesOfTheDestinationItselfAreNotTouched) {
  struct Case {
    const char* what;
    Entry entry;
    int exit_code;
    std::vector<std::string> lines;
  } cases[] = {
      {"read-only folder x\\..", {"x\\..", "", 0, 29, '0', 0x11, 2, false, false, true}, ExitSuccess, {}},
      {"read-only folder x\\.. \\", {"x\\.. \\", "", 0, 29, '0', 0x11, 2, false, false, true}, ExitSuccess, {}},
      {"read-only folder .", {".", "", 0, 29, '0', 0x11, 2, false, false, true}, ExitSuccess, {}},
      {"read-only folder . .", {". .", "", 0, 29, '0', 0x11, 2, false, false, true}, ExitSuccess, {}},
      {"file x\\..", {"x\\..", "data"}, ExitCreateError, {"Cannot create x\\.."}},
  };
  for (const Case& c : cases) {
    reset_process_state();
    empty_destination();
    struct stat before;
    ASSERT_EQ(stat(dest.c_str(), &before), 0);
    EXPECT_EQ(extract(archive_of({file_block(c.entry), file_block({"after.txt", "after"})})), c.exit_code) << c.what;
    EXPECT_EQ(scripted::error_lines(), c.lines) << c.what;
    EXPECT_EQ(tree(), std::vector<std::string>{"after.txt"}) << c.what;
    // The destination keeps its attributes.
    EXPECT_EQ(os::get_file_attributes(dest.c_str()) & os::kAttrReadOnly, 0u) << c.what;
    struct stat after;
    ASSERT_EQ(stat(dest.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
  }
}

#ifdef _WIN32
// Device names and stream colons are ordinary names once made safe: the files land in the
// destination under those names instead of opening a device or a stream of another file.
TEST_F(ExtractionTest, DeviceNamesAndStreamColonsBecomePlainNames) {
  fmt::NameField stream_name = fmt::build_name_field(u"file.txt:hidden", fmt::UnicodeForm::kUtf8);
  Entry stream{std::string(stream_name.bytes.begin(), stream_name.bytes.end()), "stream", fmt::kFileUnicodeName};
  // A name field wholly in UTF-8 (no zero byte in it), written out byte for byte.
  Entry device_w{"dir\\Con.\xC3\xA9t\xC3\xA9", "wide", fmt::kFileUnicodeName};
  Bytes archive = archive_of({file_block({"NUL", "nul"}), file_block({"con.txt", "con"}),
                              file_block({"dir\\aux.c", "aux"}), file_block({"lpt1", "", 0, 29, '0', 0x10, 2, false,
                                                                               false, true}),
                              file_block({"lpt1\\com9.log", "com9"}), file_block(stream), file_block(device_w),
                              file_block({"file.txt", "file"})});
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(tree(), (std::vector<std::string>{"_NUL", "_con.txt", "_lpt1/", "_lpt1/_com9.log", "dir/",
                                              "dir/_Con.\u00e9t\u00e9", "dir/_aux.c", "file.txt", "file.txt_hidden"}));
  EXPECT_EQ(read_file_bytes(at("_NUL")), "nul");
  EXPECT_EQ(read_file_bytes(at("file.txt")), "file");
  EXPECT_EQ(read_file_bytes(at("file.txt_hidden")), "stream");
  EXPECT_TRUE(scripted::error_lines().empty());
}
#else
// Where the system reserves neither, device names and colons are names like any other.
TEST_F(ExtractionTest, DeviceNamesAndColonsAreOrdinaryNamesHere) {
  fmt::NameField colon = fmt::build_name_field(u"file.txt:note", fmt::UnicodeForm::kUtf8);
  Entry colon_w{std::string(colon.bytes.begin(), colon.bytes.end()), "colon", fmt::kFileUnicodeName};
  EXPECT_EQ(extract(archive_of({file_block({"aux.c", "aux"}), file_block({"con", "con"}), file_block(colon_w)})),
            ExitSuccess);
  EXPECT_EQ(tree(), (std::vector<std::string>{"aux.c", "con", "file.txt:note"}));
}
#endif

TEST_F(ExtractionTest, FailureTable) {
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    int exit_code;
    std::vector<std::string> lines;
    std::vector<std::string> files;
  };
  Entry bad_crc{"bad.txt", "data"};
  bad_crc.bad_data_crc = true;
  Entry bad_header{"hdr.txt", "data"};
  bad_header.bad_header_crc = true;
  Entry unknown{"packed.bin", "zz", 0, 20, '3'};
  Entry stored_old{"old.txt", "ok", 0, 15, '0'};
  Entry versioned{"file.txt;2", "v", fmt::kFileVersioned};
  Entry hidden{"dir\\__QEL_tmp.dat", "h"};
  Entry label{"LABEL", "", 0, 29, '0', 0x08};
  Entry after{"after.txt", "after"};
  fmt::RawBlock verify;
  verify.type = fmt::kOldAuthenticityType;
  // A folder and a volume label that carry data: a whole file header with its data, which
  // the listing never shows and which must never be read as one.
  Entry folder_with_data{"dir", "", 0, 29, '0', 0x10, 2, false, false, true};
  folder_with_data.packed = file_block({"hidden.txt", "not listed"});
  Entry label_with_data = label;
  label_with_data.packed = file_block({"hidden.txt", "not listed"});
  // Stored data that ends before its declared size, with the CRC of the bytes there.
  Entry short_data{"short.txt", "only ten b"};
  short_data.declared_size = 100;
  // A packed size so large that its product with any ratio would overflow; the file's data
  // ends with the archive.
  Entry huge_packed{"huge.txt", "abc"};
  huge_packed.packed_size = 0x4000000000000000ULL;
  Case cases[] = {
      {"data CRC", {file_block(bad_crc)}, ExitCrcError, {"CRC failed in bad.txt"}, {}},
      {"file header CRC", {file_block(bad_header)}, ExitWarning, {"The file \"hdr.txt\" header is corrupt"}, {"hdr.txt"}},
      {"unknown packing version", {file_block(unknown), file_block(stored_old)}, ExitWarning,
       {"Unknown method in packed.bin"}, {"old.txt"}},
      {"versioned and reserved names only", {file_block(versioned), file_block(hidden)}, ExitWarning, {}, {}},
      {"volume label", {file_block(label), file_block(after)}, ExitSuccess, {}, {"after.txt"}},
      {"AV sub-block", {file_block({"first.txt", "1"}), sub_block("AV", "sig"), file_block(after)}, ExitSuccess, {},
       {"first.txt"}},
      {"old verification block", {file_block({"first.txt", "1"}), fmt::build_raw_block(verify), file_block(after)},
       ExitSuccess, {}, {"first.txt"}},
      {"folder carrying data", {file_block(folder_with_data), file_block(after)}, ExitSuccess, {},
       {"after.txt", "dir/"}},
      {"volume label carrying data", {file_block(label_with_data), file_block(after)}, ExitSuccess, {}, {"after.txt"}},
      {"data shorter than its declared size", {file_block(short_data), file_block(after)}, ExitCrcError,
       {"CRC failed in short.txt"}, {"after.txt"}},
      {"packed size beyond the archive", {file_block(huge_packed)}, ExitWarning, {"Unexpected end of archive"},
       {"huge.txt"}},
  };
  for (const Case& c : cases) {
    reset_process_state();
    empty_destination();
    EXPECT_EQ(extract(archive_of(c.blocks)), c.exit_code) << c.what;
    EXPECT_EQ(scripted::error_lines(), c.lines) << c.what;
    EXPECT_EQ(tree(), c.files) << c.what;
  }
}

TEST_F(ExtractionTest, TruncatedArchives) {
  Bytes whole = archive_of({file_block({"a.txt", std::string(300, 'a')}), file_block({"b.txt", "b"})});
  struct Case {
    const char* what;
    size_t keep;
    int exit_code;
    std::vector<std::string> lines;
  } cases[] = {
      {"cut inside the first header", 7 + 13 + 20, ExitWarning, {"Unexpected end of archive"}},
      {"cut inside the data", 7 + 13 + 39 + 100, ExitCrcError, {"CRC failed in a.txt", "Unexpected end of archive"}},
  };
  for (const Case& c : cases) {
    reset_process_state();
    empty_destination();
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    EXPECT_EQ(extract(cut), c.exit_code) << c.what;
    EXPECT_EQ(scripted::error_lines(), c.lines) << c.what;
    EXPECT_TRUE(tree().empty()) << c.what;
  }
}

TEST_F(ExtractionTest, NotAnArchive) {
  Bytes junk(5000, 'j');
  EXPECT_EQ(extract(junk, "junk.qel"), ExitWarning);
  reset_process_state();
  EXPECT_EQ(extract(junk, "junk.exe"), ExitWarning);  // nothing extracted in the run
  reset_process_state();
  run_extraction((root / "missing.exe").c_str());
  EXPECT_EQ(error_reporter.exit_code, ExitOpenError);
  EXPECT_EQ(scripted::error_lines(), std::vector<std::string>{"Cannot open " + (root / "missing.exe")});
}

TEST_F(ExtractionTest, ExistingFilesFollowTheReplaceAnswers) {
  Bytes archive = archive_of({file_block({"a.txt", "new a"}), file_block({"b.txt", "new b"}),
                              file_block({"c.txt", "new c"})});
  write_file_bytes(at("a.txt"), "old a");
  write_file_bytes(at("b.txt"), "old b");
  write_file_bytes(at("c.txt"), "old c");
  os::set_file_attributes((dest + "/a.txt").c_str(), os::kAttrReadOnly);
  scripted::state().replace_choices = {replace_yes, replace_no, replace_rename};
  scripted::state().rename_answers = {std::string("renamed\\c.txt")};
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("a.txt")), "new a");  // read-only, replaced after Yes
  EXPECT_EQ(read_file_bytes(at("b.txt")), "old b");
  EXPECT_EQ(read_file_bytes(at("c.txt")), "old c");
  EXPECT_EQ(read_file_bytes(at("renamed/c.txt")), "new c");
}

TEST_F(ExtractionTest, CancelInTheReplaceQuestionEndsTheRunAndLeavesNoPartialFile) {
  Bytes archive = archive_of({file_block({"new.txt", "n"}), file_block({"a.txt", "new a"})});
  write_file_bytes(at("a.txt"), "old a");
  scripted::state().replace_choices = {replace_cancel};
  std::string path = root / "setup.qel";
  write_file_bytes(path, std::string(archive.begin(), archive.end()));
  ASSERT_TRUE(os::set_current_directory(dest.c_str()));
  EXPECT_EXIT(run_extraction(path.c_str()), testing::ExitedWithCode(255), "");
  os::set_current_directory(saved_cwd.c_str());
  EXPECT_EQ(read_file_bytes(at("a.txt")), "old a");
}

TEST_F(ExtractionTest, CancelDuringTheDataEndsWithUserBreakAndRemovesTheOutput) {
  Bytes archive = archive_of({file_block({"big.bin", std::string(300000, 'b')})});
  std::string path = root / "setup.qel";
  write_file_bytes(path, std::string(archive.begin(), archive.end()));
  ASSERT_TRUE(os::set_current_directory(dest.c_str()));
  EXPECT_EXIT(
      {
        scripted::state().on_pump = [] { run_state = state_cancel_requested; };
        reset_wait_step_for_tests(true);
        run_extraction(path.c_str());
      },
      testing::ExitedWithCode(255), "");
  os::set_current_directory(saved_cwd.c_str());
  EXPECT_FALSE(present("big.bin"));
}

}  // namespace

#ifdef _WIN32
namespace {

// An existing file whose 8.3 short name equals the new file's long name keeps its long name
// and gets another short name; the new file is created beside it.
TEST_F(ExtractionTest, ShortNameClashIsRepaired) {
  std::string existing = dest + "\\longfilename.txt";
  write_file_bytes(existing, "existing");
  char short_path[1024];
  DWORD n = GetShortPathNameA(existing.c_str(), short_path, sizeof short_path);
  const char* short_name = n ? strrchr(short_path, '\\') : nullptr;
  if (!short_name || _stricmp(short_name + 1, "longfilename.txt") == 0)
    GTEST_SKIP() << "the file system gives no distinct short names";
  std::string clash = short_name + 1;

  // The repair moves the existing file away and back, so that it takes another short name;
  // it keeps its long name and its data.
  EXPECT_TRUE(fix_short_name_clash((dest + "\\" + clash).c_str(), nullptr));
  EXPECT_EQ(read_file_bytes(existing), "existing");
  char after[1024];
  GetShortPathNameA(existing.c_str(), after, sizeof after);
  if (_stricmp(after, short_path) == 0) {
    // Wine derives a short name from the long name alone: the same name comes back, the
    // clash stays, and the extraction would ask the replace question.
    GTEST_SKIP() << "short names here are fixed by the long name (" << clash << ")";
  }
  EXPECT_EQ(extract(archive_of({file_block({clash, "new file"})})), ExitSuccess);
  EXPECT_EQ(read_file_bytes(existing), "existing");
  EXPECT_EQ(read_file_bytes(dest + "\\" + clash), "new file");
  EXPECT_TRUE(scripted::state().replace_questions.empty());
}

}  // namespace
#endif
