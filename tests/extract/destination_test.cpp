// The extraction in the destination as it is found and as the archive's host left its
// entries: links planted in the destination, a read-only folder listed before its
// contents, a time that cannot be converted, and the permission bits of entries made on a
// Unix host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "app/errors.h"
#include "extract/crc32.h"
#include "extract/extraction_fixture.h"
#include "platform/os/os.h"
#include "qel/format/blocks.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"
#include "ui/prompts.h"

namespace fmt = qel::format;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A DOS time: 2024-03-05 12:34:56.
constexpr uint32_t kDosTime = (44u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u;

// One stored entry: a file with its data, or a folder (no data).
struct Stored {
  std::string name;
  std::string data;
  uint32_t attributes = 0x20;  // Windows attributes, or st_mode with kHostUnix
  uint8_t host_os = fmt::kHostWindows;
  bool folder = false;
  uint32_t file_time = kDosTime;
};

Bytes archive_of(const std::vector<Stored>& entries) {
  build_crc_table();
  Bytes out(fmt::kMarker.begin(), fmt::kMarker.end());
  Bytes main = fmt::build_main_header(fmt::MainHeader{});
  out.insert(out.end(), main.begin(), main.end());
  for (const Stored& e : entries) {
    fmt::FileHeader h;
    h.name.assign(e.name.begin(), e.name.end());
    h.pack_size = h.unp_size = e.data.size();
    h.file_crc = ~crc32(0xFFFFFFFFu, e.data.data(), e.data.size());
    h.file_time = e.file_time;
    h.file_attr = e.attributes;
    h.host_os = e.host_os;
    if (e.folder) h.flags = fmt::kFileDirectory;
    Bytes block = fmt::build_file_header(h);
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  Bytes end = fmt::build_end_header(fmt::EndHeader{});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

Stored folder(const std::string& name, uint32_t attributes = 0x10, uint8_t host_os = fmt::kHostWindows) {
  Stored s{name, ""};
  s.attributes = attributes;
  s.host_os = host_os;
  s.folder = true;
  return s;
}

bool read_only(const std::string& path) {
  uint32_t attributes = os::get_file_attributes(path.c_str());
  return attributes != os::kInvalidFileAttributes && (attributes & os::kAttrReadOnly) != 0;
}

using DestinationTest = ExtractionFixture;

// Windows lets a read-only folder be filled; so does the extraction everywhere, and the
// folder is read-only once its contents are in.
TEST_F(DestinationTest, ReadOnlyFolderListedBeforeItsContents) {
  Bytes archive = archive_of({folder("ro", 0x11), {"ro\\a.txt", "a"}, {"ro\\sub\\b.txt", "b"}});
  WithoutSuperuserRights ordinary_user;
  EXPECT_EQ(extract(archive), ExitSuccess);
  EXPECT_EQ(read_file_bytes(at("ro/a.txt")), "a");
  EXPECT_EQ(read_file_bytes(at("ro/sub/b.txt")), "b");
  // Wine keeps no read-only attribute on folders.
  if (!running_under_wine()) {
    EXPECT_TRUE(read_only(at("ro")));
  }
  EXPECT_TRUE(scripted::error_lines().empty());
}

// Names of several folders interleaved, as qel a -s orders them (by extension, each
// folder's entry after its files): every file lands in its own folder, every folder gets
// its attributes, whichever folder the one before was in.
TEST_F(DestinationTest, InterleavedFoldersEachGetTheirOwnFiles) {
  Bytes archive = archive_of({{"a\\x.txt", "ax"}, {"b\\c\\x.txt", "bcx"}, {"a\\y.doc", "ay"},
                              {"b\\c\\d\\y.doc", "bcdy"}, {"b\\y.doc", "by"}, folder("b\\c\\d", 0x11),
                              folder("b\\c"), folder("a", 0x11), {"b\\z.txt", "bz"}, folder("b")});
  WithoutSuperuserRights ordinary_user;
  EXPECT_EQ(extract(archive), ExitSuccess);
  const std::pair<const char*, const char*> files[] = {{"a/x.txt", "ax"},         {"b/c/x.txt", "bcx"}, {"a/y.doc", "ay"},
                                                       {"b/c/d/y.doc", "bcdy"}, {"b/y.doc", "by"},    {"b/z.txt", "bz"}};
  for (const auto& [name, data] : files) EXPECT_EQ(read_file_bytes(at(name)), data) << name;
  if (!running_under_wine()) {
    EXPECT_TRUE(read_only(at("a")));
    EXPECT_TRUE(read_only(at("b/c/d")));
  }
  EXPECT_FALSE(read_only(at("b/c")));
  EXPECT_FALSE(read_only(at("b")));
  EXPECT_TRUE(scripted::error_lines().empty());
}

// A time that cannot be converted (the MS-DOS value 0: month and day 0) leaves the time
// the file got when it was written, as on Windows; it never becomes 1601 or 1901.
TEST_F(DestinationTest, AnUnconvertibleTimeIsNotApplied) {
  Stored file{"zero.txt", "z"};
  file.file_time = 0;
  time_t before = time(nullptr);
  EXPECT_EQ(extract(archive_of({file})), ExitSuccess);
  struct stat st;
  ASSERT_EQ(stat(at("zero.txt").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before - 60);
  EXPECT_LE(st.st_mtime, time(nullptr) + 60);
}

#ifndef _WIN32
// Links planted in the destination, to a file and a folder outside it: what the archive
// brings replaces a link (after the replace question), and nothing outside the destination
// is written or changed.
class PlantedLinks : public DestinationTest {
 protected:
  void SetUp() override {
    DestinationTest::SetUp();
    fs::create_directories(root / "outside");
    write_file_bytes(root / "outside/target.txt", "outside");
    struct stat st;
    ASSERT_EQ(stat((root / "outside").c_str(), &st), 0);
    outside_folder_ = st;
  }
  void plant(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0) << name;
  }
  void expect_outside_untouched() {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(root / "outside")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"target.txt"});
    EXPECT_EQ(read_file_bytes(root / "outside/target.txt"), "outside");
    EXPECT_FALSE(read_only(root / "outside/target.txt"));
    struct stat st;
    ASSERT_EQ(stat((root / "outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, outside_folder_.st_mode);
    EXPECT_EQ(st.st_mtime, outside_folder_.st_mtime);
  }
  bool is_link(const std::string& relative) {
    struct stat st;
    return lstat(at(relative).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  struct stat outside_folder_ = {};
};

TEST_F(PlantedLinks, AFileReplacesTheLinkNotItsTarget) {
  plant("readme.txt", "../outside/target.txt");
  scripted::state().replace_choices = {replace_yes};
  Stored file{"readme.txt", "from the archive"};
  file.attributes = 0x21;  // read-only: the attribute goes to the new file only
  EXPECT_EQ(extract(archive_of({file})), ExitSuccess);
  EXPECT_FALSE(is_link("readme.txt"));
  EXPECT_EQ(read_file_bytes(at("readme.txt")), "from the archive");
  EXPECT_TRUE(read_only(at("readme.txt")));
  EXPECT_EQ(scripted::state().replace_questions.size(), 1u);
  expect_outside_untouched();
}

TEST_F(PlantedLinks, ALinkedFolderIsNotEntered) {
  plant("docs", "../outside");
  EXPECT_EQ(extract(archive_of({{"docs\\new.txt", "new"}, {"docs\\target.txt", "overwritten"}})), ExitCreateError);
  EXPECT_TRUE(is_link("docs"));
  expect_outside_untouched();
}

// qel a lists a folder after its contents; the folder's own entry meets the link and
// replaces it (after the replace question) instead of giving the outside folder its
// attributes and time.
TEST_F(PlantedLinks, AFolderEntryReplacesTheLink) {
  plant("docs", "../outside");
  scripted::state().replace_choices = {replace_yes};
  EXPECT_EQ(extract(archive_of({folder("docs", 0x11)})), ExitSuccess);
  EXPECT_FALSE(is_link("docs"));
  EXPECT_TRUE(read_only(at("docs")));
  expect_outside_untouched();
}
#endif

#ifndef _WIN32
// The permission bits of entries made on a Unix host come back, limited by the umask;
// set-user-id, set-group-id and sticky bits never do.
TEST_F(DestinationTest, UnixModesAreRestoredUnderTheUmask) {
  Bytes archive = archive_of({
      {"run.sh", "#!/bin/sh\n", 0100755, fmt::kHostUnix},
      {"locked.txt", "ro", 0100444, fmt::kHostUnix},
      {"plain.txt", "p", 0100644, fmt::kHostUnix},
      {"setuid", "s", 0106775, fmt::kHostUnix},
      {"private\\secret.txt", "x", 0100600, fmt::kHostUnix},
      folder("private", 040700, fmt::kHostUnix),
      folder("shared", 041777, fmt::kHostUnix),
      {"windows.txt", "w", 0x21},  // Windows attributes beside them: read-only only
  });
  const struct {
    mode_t umask;
    std::vector<std::pair<const char*, mode_t>> modes;
  } cases[] = {
      {022, {{"run.sh", 0755}, {"locked.txt", 0444}, {"plain.txt", 0644}, {"setuid", 0755},
             {"private/secret.txt", 0600}, {"private", 0700}, {"shared", 0755}, {"windows.txt", 0444}}},
      {027, {{"run.sh", 0750}, {"locked.txt", 0440}, {"plain.txt", 0640}, {"setuid", 0750},
             {"private/secret.txt", 0600}, {"private", 0700}, {"shared", 0750}, {"windows.txt", 0440}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    reset_process_state();
    empty_destination();
    mode_t old = umask(c.umask);
    os::test::reread_umask();
    int code = extract(archive);
    umask(old);
    os::test::reread_umask();
    EXPECT_EQ(code, ExitSuccess);
    for (const auto& [name, mode] : c.modes) {
      struct stat st;
      ASSERT_EQ(lstat(at(name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, mode) << name << std::oct << " has " << (st.st_mode & 07777);
    }
  }
}
#endif

}  // namespace
