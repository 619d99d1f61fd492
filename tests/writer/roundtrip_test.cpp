// Archives written by `qel a` and `qel sfx`, read back by the installer's own engine: the
// comment it finds and the tree it extracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/errors.h"
#include "archive/archive.h"  // read_archive_comment
#include "archive/disk_file.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "qel/commands/cli.h"
#include "qel/host/host.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

fs::path u8(const std::string& text) { return qel::host::path_from_utf8(text); }

std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& entry : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(entry.path(), root).generic_u8string() + (entry.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// Moves a folder's modification time ten days back (a folder opens with backup
// semantics, as the installer opens one to set its times).
void move_folder_time_back(const char* name) {
  os::Handle h = os::create_file(name, os::kGenericWrite, os::kShareRead | os::kShareWrite, os::kOpenExisting,
                                 os::kFlagBackupSemantics);
  ASSERT_NE(h, os::kInvalidHandle);
  os::FileTime t;
  ASSERT_TRUE(os::get_file_time(h, nullptr, nullptr, &t));
  uint64_t value = (static_cast<uint64_t>(t.high) << 32 | t.low) - 240ull * 3600 * 10000000;
  t = os::FileTime{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  EXPECT_TRUE(os::set_file_time(h, nullptr, nullptr, &t));
  os::close_handle(h);
}

class RoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    reset_open_files_for_tests();
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    fs::create_directories(u8("tree/sub"));
    fs::create_directories(u8("tree/empty"));
    write_file_bytes("tree/a.txt", "hello");
    write_file_bytes("tree/sub/empty.bin", "");
    write_file_bytes("tree/sub/été.txt", std::string(70000, 'e'));  // more than one copy step
    write_file_bytes("tree/sub/Привет.txt", "privet");
    write_file_bytes("tree/ro.txt", "read only");
    fs::permissions(u8("tree/ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A folder time well apart from the time of the extraction.
    move_folder_time_back("tree\\sub");
    write_file_bytes("script.txt", "Title=Café\nSilent=1\n");
    fs::create_directory(u8("dest"));
  }
  void TearDown() override { fs::current_path(previous_); }

  void extract(const std::string& archive) {
    std::string path = (fs::path(dir_.path()) / archive).string();
    fs::current_path(u8("dest"));
    run_extraction(path.c_str());
    fs::current_path(dir_.path());
  }

  TempDir dir_;
  fs::path previous_;
};

TEST_F(RoundTrip, EngineReadsTheCommentAndExtractsTheTree) {
  ASSERT_EQ(qel::commands::qel_main({"a", "-m0", "-z", "script.txt", "out.qel", "tree"}), 0);

  // The UTF-8 script was stored as UTF-16; the engine hands it over in the ANSI code page.
  char* text = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(read_archive_comment((fs::path(dir_.path()) / "out.qel").string().c_str(), &text, &length));
  char expected[64];
  ASSERT_TRUE(wide_to_ansi(u"Title=Café\nSilent=1\n", expected, sizeof expected));
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected);
  mem_free(text);

  extract("out.qel");
  EXPECT_EQ(error_reporter.exit_code, ExitSuccess);
  EXPECT_TRUE(scripted::error_lines().empty());
  EXPECT_EQ(tree_of(u8("dest")),
            (std::vector<std::string>{"tree/", "tree/a.txt", "tree/empty/", "tree/ro.txt", "tree/sub/",
                                      "tree/sub/empty.bin", u8"tree/sub/été.txt", u8"tree/sub/Привет.txt"}));
  EXPECT_EQ(read_file_bytes("dest/tree/a.txt"), "hello");
  EXPECT_EQ(read_file_bytes("dest/tree/sub/été.txt"), std::string(70000, 'e'));
  EXPECT_EQ(read_file_bytes("dest/tree/sub/Привет.txt"), "privet");
  EXPECT_EQ(read_file_bytes("dest/tree/sub/empty.bin"), "");
#ifdef _WIN32
  // Windows attributes travel as they are; Unix modes come back as plain files.
  EXPECT_EQ(os::get_file_attributes((fs::path(dir_.path()) / "dest\\tree\\ro.txt").string().c_str()) &
                os::kAttrReadOnly,
            os::kAttrReadOnly);
#endif
  // Folders come after their contents, so their time survives the files written into
  // them (DOS precision: two seconds).
  auto age = [](const fs::path& p) { return fs::last_write_time(p).time_since_epoch(); };
  EXPECT_LE(std::chrono::abs(age(u8("dest/tree/sub")) - age(u8("tree/sub"))), std::chrono::seconds(2));
}

TEST_F(RoundTrip, EngineFindsTheArchiveBehindAStub) {
  ASSERT_EQ(qel::commands::qel_main({"a", "-m0", "out.qel", "tree/a.txt"}), 0);
  write_file_bytes("stub", std::string(4096, 'S'));
  ASSERT_EQ(qel::commands::qel_main({"sfx", "--stub", "stub", "out.qel", "setup"}), 0);
  extract("setup");
  EXPECT_EQ(error_reporter.exit_code, ExitSuccess);
  EXPECT_EQ(read_file_bytes("dest/tree/a.txt"), "hello");
}

}  // namespace
