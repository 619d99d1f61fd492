// The Delete command in the clean-up pass: entries of the destination (the current folder)
// that match the value are removed, folders with their contents; nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// A link among the matches: the attribute reset and the deletion act on the link, never on
// the read-only file it leads to.
TEST_F(ScriptDelete, TheAttributeResetLeavesALinkedFileAlone) {
  write_file_bytes(dir_ / "locked.txt", "locked");
  chmod((dir_ / "locked.txt").c_str(), 0444);
  ASSERT_EQ(symlink((dir_ / "locked.txt").c_str(), dest("link.txt").c_str()), 0);
  run_clean_up("Delete=*.txt");
  EXPECT_FALSE(exists(dest("link.txt")));
  EXPECT_FALSE(exists(dest("keep.txt")));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "locked.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A mask below a folder that is a link to the outside finds nothing there.
TEST_F(ScriptDelete, AMaskBelowALinkedFolderFindsNothing) {
  fs::create_directories(fs::u8path(dir_ / "elsewhere"));
  write_file_bytes(dir_ / "elsewhere/precious.txt", "keep me");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), dest("link").c_str()), 0);
  run_clean_up("Delete=link\\*.txt\r\nDelete=link\\precious.txt");
  EXPECT_TRUE(exists(dir_ / "elsewhere/precious.txt"));
  EXPECT_TRUE(exists(dest("link")));
}

// A mask in a root folder would take the whole drive: it deletes nothing at all, also not
// the files that the listing shows before its first folder. The destination becomes the
// root of a process of its own (chroot), which needs the superuser or a user namespace.
TEST_F(ScriptDelete, AMaskInARootFolderDeletesNothing) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() != 0) unshare(CLONE_NEWUSER);
    if (chroot(dest().c_str()) != 0 || chdir("/") != 0) _exit(77);
    run_script_pass(nullptr, "Delete=*", pass_clean_up);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no way to make a folder the root here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : {"a.tmp", "b.tmp", "keep.txt", "r.tmp", "sub/inner/deep.txt"})
    EXPECT_TRUE(exists(dest(name))) << name;
}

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
