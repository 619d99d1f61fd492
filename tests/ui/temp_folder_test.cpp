// The folder of a TempMode run: created at Install under the first name that nothing holds
// (folders, files and links planted under the names are passed over), private, entered
// without following links; removed at the end without following the links inside, and
// only when this run created it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/os/os.h"
#include "platform/platform_scopes.h"
#include "support/test_env.h"
#include "ui/script_settings.h"
#include "ui/temp_folder.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

std::string current_folder() {
  char folder[kMaxName];
  os::get_current_directory(sizeof folder, folder);
  return folder;
}

class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    reset_process_state();
    reset_temp_folder_for_tests();
    old_folder_ = fs::current_path();
    fs::create_directories(fs::u8path(dir_ / "tmp"));
    fs::create_directories(fs::u8path(dir_ / "victim"));
    write_file_bytes(dir_ / "victim/precious.txt", "keep");
    // The system's temporary folder, for the code under test.
    const char* variable = temp_variable();
    char old[kMaxName];
    had_old_ = os::get_environment_variable(variable, old, sizeof old) > 0;
    if (had_old_) old_value_ = old;
    os::set_environment_variable(variable, tmp().c_str());
  }
  void TearDown() override {
    fs::current_path(old_folder_);
    os::set_environment_variable(temp_variable(), had_old_ ? old_value_.c_str() : nullptr);
    reset_temp_folder_for_tests();
    reset_script_settings_for_tests();
  }
  static const char* temp_variable() {
#ifdef _WIN32
    return "TMP";
#else
    return "TMPDIR";
#endif
  }
  std::string tmp() const { return dir_ / "tmp"; }
  std::string tmp(const std::string& name) const { return dir_ / ("tmp/" + name); }
  // The engine's form of a path of the test (backslashes).
  static std::string engine(const std::string& path) { return engine_path(path); }

  // Plants a folder, a file and (where the system has them) links under the first names;
  // returns the name the run must take.
  std::string plant() {
    fs::create_directories(fs::u8path(tmp("QelSFX0")));
    write_file_bytes(tmp("QelSFX1"), "planted");
#ifdef _WIN32
    return "QelSFX2";
#else
    fs::create_directory_symlink(fs::u8path(dir_ / "victim"), fs::u8path(tmp("QelSFX2")));
    fs::create_symlink(fs::u8path(dir_ / "nowhere"), fs::u8path(tmp("QelSFX3")));
    return "QelSFX4";
#endif
  }

  void expect_victim_untouched() {
    EXPECT_EQ(read_file_bytes(dir_ / "victim/precious.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::u8path(dir_ / "victim")), fs::directory_iterator()), 1);
  }
  void expect_planted_untouched() {
    EXPECT_TRUE(fs::is_directory(fs::u8path(tmp("QelSFX0"))));
    EXPECT_TRUE(fs::is_empty(fs::u8path(tmp("QelSFX0"))));
    EXPECT_EQ(read_file_bytes(tmp("QelSFX1")), "planted");
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(fs::u8path(tmp("QelSFX2"))));
    EXPECT_TRUE(fs::is_symlink(fs::u8path(tmp("QelSFX3"))));
    EXPECT_FALSE(exists(dir_ / "nowhere"));
#endif
    expect_victim_untouched();
  }

  TempDir dir_;
  fs::path old_folder_;
  bool had_old_ = false;
  std::string old_value_;
};

TEST_F(TempFolder, ProposalIsTheFirstFreeName) {
  char proposal[kMaxName];
  propose_temp_folder(proposal);
  EXPECT_EQ(std::string(proposal), engine(tmp("QelSFX0")));
  fs::create_directories(fs::u8path(tmp("QelSFX0")));
  write_file_bytes(tmp("QelSFX1"), "x");
  propose_temp_folder(proposal);
  EXPECT_EQ(std::string(proposal), engine(tmp("QelSFX2")));
  // Proposing creates nothing.
  EXPECT_FALSE(exists(tmp("QelSFX2")));
  EXPECT_EQ(std::string(created_temp_folder()), "");
}

TEST_F(TempFolder, PlantedNamesArePassedOverAndTheNewFolderIsEntered) {
  std::string expected = plant();
  char folder[kMaxName];
  ASSERT_TRUE(enter_temp_folder(folder));
  EXPECT_EQ(std::string(folder), engine(tmp(expected)));
  EXPECT_EQ(std::string(created_temp_folder()), engine(tmp(expected)));
  EXPECT_EQ(current_folder(), engine(tmp(expected)));
  EXPECT_TRUE(fs::is_empty(fs::u8path(tmp(expected))));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(lstat(tmp(expected).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
#endif
  // What the run writes lands in its own folder.
  write_file_bytes("installed.txt", "new");
  EXPECT_EQ(read_file_bytes(tmp(expected + "/installed.txt")), "new");
  expect_planted_untouched();

  remove_temp_folder();
  EXPECT_FALSE(exists(tmp(expected)));
  EXPECT_EQ(current_folder(), engine(tmp()));
  EXPECT_EQ(std::string(created_temp_folder()), "");
  expect_planted_untouched();
  // A second removal finds nothing to do.
  fs::create_directories(fs::u8path(tmp(expected)));
  remove_temp_folder();
  EXPECT_TRUE(exists(tmp(expected)));
}

TEST_F(TempFolder, NewFolderOnEveryRun) {
  char first[kMaxName], second[kMaxName];
  ASSERT_TRUE(enter_temp_folder(first));
  reset_temp_folder_for_tests();  // as a second run would start
  ASSERT_TRUE(enter_temp_folder(second));
  EXPECT_EQ(std::string(first), engine(tmp("QelSFX0")));
  EXPECT_EQ(std::string(second), engine(tmp("QelSFX1")));
}

#ifndef _WIN32
TEST_F(TempFolder, RemovalNeverFollowsLinksInside) {
  char folder[kMaxName];
  ASSERT_TRUE(enter_temp_folder(folder));
  fs::create_directories("sub");
  write_file_bytes("sub/file.txt", "x");
  fs::create_directory_symlink(fs::u8path(dir_ / "victim"), "to-victim");
  fs::create_symlink(fs::u8path(dir_ / "victim/precious.txt"), "sub/to-file");
  fs::permissions("sub", fs::perms::owner_read | fs::perms::owner_exec);  // a read-only folder inside
  remove_temp_folder();
  EXPECT_FALSE(exists(tmp("QelSFX0")));
  expect_victim_untouched();
}

TEST_F(TempFolder, EnteringRefusesLinksAndFoldersOfOthers) {
  std::string before = current_folder();
  fs::create_directory_symlink(fs::u8path(dir_ / "victim"), fs::u8path(tmp("link")));
  EXPECT_FALSE(os::enter_private_directory(engine(tmp("link")).c_str()));
  EXPECT_EQ(os::get_last_error(), os::kErrorAccessDenied);
  // A folder open to others is not a private one (someone else may have made it).
  fs::create_directories(fs::u8path(tmp("open")));
  fs::permissions(fs::u8path(tmp("open")), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(os::enter_private_directory(engine(tmp("open")).c_str()));
  EXPECT_EQ(current_folder(), before);
  EXPECT_FALSE(os::create_private_directory(engine(tmp("link")).c_str()));
  EXPECT_EQ(os::get_last_error(), os::kErrorAlreadyExists);
}
#endif

TEST_F(TempFolder, NothingIsRemovedWithoutAFolderOfThisRun) {
  // A run that never reached its folder, in a current folder that looks like one.
  fs::create_directories(fs::u8path(tmp("QelSFX0")));
  fs::current_path(fs::u8path(tmp("QelSFX0")));
  remove_temp_folder();
  EXPECT_TRUE(exists(tmp("QelSFX0")));

  // A declined question deletes nothing either, whatever was recorded.
  char folder[kMaxName];
  ASSERT_TRUE(enter_temp_folder(folder));
  script_settings.temp_declined = true;
  remove_temp_folder();
  EXPECT_TRUE(exists(tmp("QelSFX1")));
}

}  // namespace
