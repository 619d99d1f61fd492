// The Delete command in the clean-up pass: entries of the destination (the current folder)
// that match the value are removed, folders with their contents; nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/os/os.h"
#include "support/test_env.h"
#include "ui/script_passes.h"

namespace fs = std::filesystem;

namespace {

// The destination folder as the current folder for the lifetime of the scope.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path) : old_(fs::current_path()) { fs::current_path(fs::u8path(path)); }
  ~CurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

class ScriptDelete : public testing::Test {
 protected:
  // dest/ holds a.tmp, b.tmp, keep.txt, a read-only r.tmp and sub/inner/deep.txt; a file
  // outside.txt sits next to dest/.
  void SetUp() override {
    fs::create_directories(fs::u8path(dir_ / "dest/sub/inner"));
    for (const char* name : {"a.tmp", "b.tmp", "keep.txt", "r.tmp", "sub/inner/deep.txt"})
      write_file_bytes(dest(name), name);
    write_file_bytes(dir_ / "outside.txt", "outside");
    os::set_file_attributes(dest("r.tmp").c_str(), os::kAttrReadOnly);
  }
  std::string dest(const std::string& name = "") const { return dir_ / ("dest/" + name); }
  void run_clean_up(const char* script) {
    CurrentFolder in(dest());
    run_script_pass(nullptr, script, pass_clean_up);
  }
  TempDir dir_;
};

TEST_F(ScriptDelete, MaskDeletesMatchingFilesReadOnlyIncluded) {
  run_clean_up("Delete=*.tmp");
  EXPECT_FALSE(exists(dest("a.tmp")));
  EXPECT_FALSE(exists(dest("b.tmp")));
  EXPECT_FALSE(exists(dest("r.tmp")));
  EXPECT_TRUE(exists(dest("keep.txt")));
  EXPECT_TRUE(exists(dest("sub/inner/deep.txt")));
}

TEST_F(ScriptDelete, FolderGoesWithItsContents) {
  run_clean_up("Delete=sub\r\nDelete=keep.txt");
  EXPECT_FALSE(exists(dest("sub")));
  EXPECT_FALSE(exists(dest("keep.txt")));
  EXPECT_TRUE(exists(dest("a.tmp")));
}

TEST_F(ScriptDelete, OnlyInTheCleanUpPass) {
  CurrentFolder in(dest());
  run_script_pass(nullptr, "Delete=*", pass_pre_setup);
  run_script_pass(nullptr, "Delete=*", pass_after_extraction);
  EXPECT_TRUE(exists(dest("a.tmp")));
  EXPECT_TRUE(exists(dest("sub/inner/deep.txt")));
}

TEST_F(ScriptDelete, NothingOutsideTheDestination) {
  run_clean_up("Delete=..\\*\r\nDelete=..\\outside.txt\r\nDelete=sub\\..\\..\\outside.txt\r\nDelete=... \\*");
  EXPECT_TRUE(exists(dir_ / "outside.txt"));
  EXPECT_TRUE(exists(dest("keep.txt")));
  // A subfolder of the destination is inside it.
  run_clean_up("Delete=sub\\inner\\*.txt");
  EXPECT_FALSE(exists(dest("sub/inner/deep.txt")));
  EXPECT_TRUE(exists(dest("sub/inner")));
}

TEST_F(ScriptDelete, NoMatchIsSilent) {
  run_clean_up("Delete=missing.*\r\nDelete=");
  EXPECT_TRUE(exists(dest("a.tmp")));
  EXPECT_TRUE(exists(dest("keep.txt")));
}

#ifndef _WIN32
TEST_F(ScriptDelete, LinkIsRemovedNotFollowed) {
  fs::create_directories(fs::u8path(dir_ / "elsewhere"));
  write_file_bytes(dir_ / "elsewhere/precious.txt", "keep me");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), dest("link").c_str()), 0);
  run_clean_up("Delete=link");
  EXPECT_FALSE(exists(dest("link")));
  EXPECT_TRUE(exists(dir_ / "elsewhere/precious.txt"));
}
#endif

}  // namespace
