// The POSIX seam in a hostile destination: symbolic links planted in the current folder
// (where the program extracts) are entries of their own, never doors out of it; and a
// read-only folder, as on Windows, stops nothing inside it.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/os/os.h"
#include "platform_scopes.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The destination as the current folder for the lifetime of the scope.
class InFolder {
 public:
  explicit InFolder(const std::string& path) : old_(fs::current_path()) { fs::current_path(path); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}
bool is_link(const std::string& path) { return S_ISLNK(mode_of(path)); }
bool is_file(const std::string& path) { return S_ISREG(mode_of(path)); }
bool is_present(const std::string& path) { return mode_of(path) != 0; }

// Opens, writes and closes; false when the open fails.
bool write_through_seam(const std::string& name, uint32_t disposition, const std::string& bytes = "new") {
  os::Handle h = os::create_file(name.c_str(), os::kGenericRead | os::kGenericWrite, os::kShareRead, disposition, 0);
  if (h == os::kInvalidHandle) return false;
  uint32_t written = 0;
  bool ok = os::write_file(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  os::close_handle(h);
  return ok;
}

// root/outside/ holds target.txt and is where no operation may reach; root/dest/ is the
// current folder, with links planted to the outside: file-link (to target.txt), dir-link
// (to outside/) and dangling (to outside/missing.txt).
class PlantedLinks : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "outside");
    fs::create_directories(root_ / "dest");
    write_file_bytes(outside("target.txt"), "outside");
    symlink("../outside/target.txt", dest("file-link").c_str());
    symlink("../outside", dest("dir-link").c_str());
    symlink("../outside/missing.txt", dest("dangling").c_str());
  }
  std::string outside(const std::string& name) const { return root_ / ("outside/" + name); }
  std::string dest(const std::string& name) const { return root_ / ("dest/" + name); }
  void expect_outside_untouched() {
    EXPECT_EQ(read_file_bytes(outside("target.txt")), "outside");
    EXPECT_EQ(mode_of(outside("target.txt")) & 0777, 0644u & ~current_umask());
    size_t entries = 0;
    for (auto it = fs::directory_iterator(root_ / "outside"); it != fs::directory_iterator(); ++it) entries++;
    EXPECT_EQ(entries, 1u) << "something was created outside the destination";
  }
  static mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
  }

  TempDir root_;
};

TEST_F(PlantedLinks, ReplacingALinkReplacesTheLinkItself) {
  InFolder in(dest(""));
  for (const char* name : {"file-link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(write_through_seam(name, os::kCreateAlways));
    EXPECT_TRUE(is_file(dest(name)));
    EXPECT_EQ(read_file_bytes(dest(name)), "new");
  }
  expect_outside_untouched();
}

// Both ways of walking a name: the kernel's own refusal of links, and the walk folder by
// folder that serves where the kernel has none.
class KernelWalk {
 public:
  explicit KernelWalk(bool on) { os::test::set_kernel_walk(on); }
  ~KernelWalk() { os::test::set_kernel_walk(true); }
};

TEST_F(PlantedLinks, NothingIsWrittenThroughALink) {
  InFolder in(dest(""));
  for (bool kernel_walk : {true, false}) {
    SCOPED_TRACE(kernel_walk ? "kernel walk" : "folder by folder");
    KernelWalk walk(kernel_walk);
    const struct {
      const char* name;
      uint32_t disposition;
    } refused[] = {
        {"file-link", os::kOpenExisting},        // would overwrite target.txt in place
        {"file-link", os::kOpenAlways},
        {"file-link", os::kCreateNew},
        {"dangling", os::kOpenAlways},           // would create outside/missing.txt
        {"dangling", os::kCreateNew},
        {"dir-link", os::kCreateNew},
        {"dir-link\\new.txt", os::kCreateAlways},  // a link on the way
        {"dir-link\\new.txt", os::kCreateNew},
        {"dir-link\\target.txt", os::kOpenExisting},
    };
    for (const auto& c : refused) {
      EXPECT_FALSE(write_through_seam(c.name, c.disposition)) << c.name << " " << c.disposition;
    }
    // An absolute name inside the current folder is walked the same way.
    std::string absolute = engine_path(dest("dir-link/abs.txt"));
    EXPECT_FALSE(write_through_seam(absolute, os::kCreateAlways));
    EXPECT_FALSE(os::create_directory("dir-link\\folder"));
    EXPECT_EQ(os::get_last_error(), os::kErrorPathNotFound);
    write_file_bytes(dest("inside.txt"), "inside");
    EXPECT_FALSE(os::move_file("inside.txt", "dir-link\\moved.txt"));
    // A link on the way is no folder: the new file's path is not found; a link standing
    // under the new name itself is an entry that exists.
    fs::create_directories(dest("real"));
    symlink("../dir-link", dest("real/deeper-link").c_str());
    EXPECT_FALSE(write_through_seam("real\\deeper-link\\new.txt", os::kCreateNew));
    EXPECT_EQ(os::get_last_error(), os::kErrorPathNotFound);
    EXPECT_FALSE(write_through_seam("real\\deeper-link", os::kCreateNew));
    EXPECT_EQ(os::get_last_error(), os::kErrorFileExists);
    EXPECT_TRUE(write_through_seam("real\\new.txt", os::kCreateNew));
    EXPECT_EQ(read_file_bytes(dest("real/new.txt")), "new");
    fs::remove_all(dest("real"));
    expect_outside_untouched();
    EXPECT_TRUE(is_link(dest("file-link")));
    EXPECT_TRUE(is_link(dest("dir-link")));
  }
}

TEST_F(PlantedLinks, ALinkIsAnEntryOfItsOwn) {
  InFolder in(dest(""));
  // Attributes: the link's own, never a folder's, never read-only.
  uint32_t attributes = os::get_file_attributes("dir-link");
  EXPECT_EQ(attributes, os::kAttrArchive | os::kAttrReparsePoint);
  EXPECT_EQ(os::get_file_attributes("dangling"), os::kAttrArchive | os::kAttrReparsePoint);
  EXPECT_EQ(os::get_file_attributes("dir-link\\target.txt"), os::kInvalidFileAttributes);

  // Setting attributes changes nothing behind the link, either way.
  EXPECT_TRUE(os::set_file_attributes("file-link", os::kAttrReadOnly));
  EXPECT_TRUE(os::set_file_mode("file-link", 0700));
  chmod(outside("target.txt").c_str(), 0444);
  EXPECT_TRUE(os::set_file_attributes("file-link", 0));
  EXPECT_EQ(mode_of(outside("target.txt")) & 0777, 0444u);
  chmod(outside("target.txt").c_str(), 0644 & ~current_umask());

  // The directory search lists the link as it is and does not enter it.
  os::FindDataA data;
  os::Handle search = os::find_first_file("dir-link\\*", &data);
  EXPECT_EQ(search, os::kInvalidHandle);
  search = os::find_first_file("dir-*", &data);
  ASSERT_NE(search, os::kInvalidHandle);
  EXPECT_STREQ(data.name, "dir-link");
  EXPECT_EQ(data.attributes, os::kAttrArchive | os::kAttrReparsePoint);
  os::find_close(search);

  // Reading through a link writes nothing: it follows the link.
  os::Handle h = os::create_file("file-link", os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
  EXPECT_NE(h, os::kInvalidHandle);
  if (h != os::kInvalidHandle) os::close_handle(h);

  // Deleting removes the link.
  EXPECT_TRUE(os::delete_file("file-link"));
  EXPECT_FALSE(is_present(dest("file-link")));
  EXPECT_TRUE(os::delete_tree("dir-link"));
  EXPECT_FALSE(is_present(dest("dir-link")));
  expect_outside_untouched();
}

// The folder kept open between names (as during an extraction) for both walks.
class KeptFolder {
 public:
  KeptFolder() { os::keep_folder_open(true); }
  ~KeptFolder() { os::keep_folder_open(false); }
};

// A kept folder stands for its name only as long as nothing the program does gives the
// name another folder: a rename, a removal, a new current folder. A link planted in the
// place of a folder, before or after the folder was kept, is never entered.
TEST_F(PlantedLinks, AKeptFolderFollowsItsName) {
  fs::create_directories(root_ / "other/a");
  for (bool kernel_walk : {true, false}) {
    SCOPED_TRACE(kernel_walk ? "kernel walk" : "folder by folder");
    KernelWalk walk(kernel_walk);
    fs::remove_all(dest("a"));
    fs::remove_all(dest("moved"));
    fs::remove_all(dest("gone"));
    fs::create_directories(dest("a/b"));
    InFolder in(dest(""));
    KeptFolder kept;
    // Each case: what happens to a\b after a file went into it, and where the next file
    // for a\b\ goes (empty: nowhere, the path is not found). Below a link, only names
    // looked up from the kept folder reach the folder it was.
    const struct {
      const char* what;
      std::function<void()> change;
      const char* lands_in;
      bool link_in_place = false;
    } cases[] = {
        {"renamed through the program, made again",
         [&] {
           EXPECT_TRUE(os::move_file("a\\b", "moved"));
           EXPECT_TRUE(os::create_directory("a\\b"));
         },
         "a/b"},
        {"removed through the program, made again",
         [&] {
           EXPECT_TRUE(os::delete_tree("a\\b"));
           EXPECT_TRUE(os::create_directory("a\\b"));
         },
         "a/b"},
        {"removed through the program",
         [&] { EXPECT_TRUE(os::delete_tree("a\\b")); },
         ""},
        {"replaced by a link to the outside behind the program's back",
         [&] {
           fs::rename(dest("a/b"), dest("gone"));
           symlink("../../outside", dest("a/b").c_str());
         },
         "gone", true},
        {"another current folder with the same names",
         [&] { ASSERT_TRUE(os::set_current_directory(engine_path(root_ / "other").c_str())); },
         "../other/a/b"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(os::set_current_directory(engine_path(dest("")).c_str()));
      fs::remove_all(dest("a"));
      fs::remove_all(dest("gone"));
      fs::remove_all(root_ / "other/a/b");
      fs::create_directories(dest("a/b"));
      fs::create_directories(root_ / "other/a/b");
      ASSERT_TRUE(write_through_seam("a\\b\\one.txt", os::kCreateNew));
      EXPECT_EQ(os::get_file_attributes("a\\b\\one.txt"), os::kAttrArchive);
      c.change();
      bool written = write_through_seam("a\\b\\two.txt", os::kCreateAlways, "two");
      EXPECT_EQ(written, c.lands_in[0] != 0);
      if (written) {
        EXPECT_EQ(read_file_bytes(dest(std::string(c.lands_in) + "/two.txt")), "two");
        // A folder made in the kept folder is entered as itself, never through a link.
        EXPECT_TRUE(os::create_directory("a\\b\\c"));
        EXPECT_EQ(write_through_seam("a\\b\\c\\three.txt", os::kCreateNew), !c.link_in_place);
        EXPECT_EQ(is_file(dest(std::string(c.lands_in) + "/c/three.txt")), !c.link_in_place);
      }
      EXPECT_FALSE(write_through_seam("dir-link\\new.txt", os::kCreateNew));
      expect_outside_untouched();
    }
  }
}

// Outside the current folder the folders of a name are the caller's choice: a link on the
// way there is followed, as the system does.
TEST_F(PlantedLinks, LinksOnTheWayOutsideTheCurrentFolderAreFollowed) {
  symlink("outside", (root_ / "outside-link").c_str());
  InFolder in(dest(""));
  EXPECT_TRUE(write_through_seam(engine_path(root_ / "outside-link/chosen.txt"), os::kCreateAlways));
  EXPECT_EQ(read_file_bytes(outside("chosen.txt")), "new");
}

// On Windows the read-only attribute of a folder stops nothing inside it; here it is the
// write permission, which an ordinary user's own folder gets back for the moment.
TEST(ReadOnlyFolder, StopsNothingInsideIt) {
  TempDir root;
  fs::create_directories(root / "ro");
  write_file_bytes(root / "ro/old.txt", "old");
  InFolder in(root.path());
  ASSERT_TRUE(os::set_file_attributes("ro", os::kAttrReadOnly));
  WithoutSuperuserRights ordinary_user;
  EXPECT_TRUE(write_through_seam("ro\\new.txt", os::kCreateAlways));
  EXPECT_TRUE(write_through_seam("ro\\fresh.txt", os::kCreateNew));
  EXPECT_TRUE(os::delete_file("ro\\fresh.txt"));
  EXPECT_TRUE(os::create_directory("ro\\sub"));
  EXPECT_TRUE(os::remove_directory("ro\\sub"));
  EXPECT_TRUE(os::delete_file("ro\\old.txt"));
  EXPECT_EQ(read_file_bytes(root / "ro/new.txt"), "new");
  EXPECT_FALSE(is_present(root / "ro/old.txt"));
  EXPECT_FALSE(is_present(root / "ro/sub"));
  EXPECT_NE(os::get_file_attributes("ro") & os::kAttrReadOnly, 0u) << "the folder stays read-only";
}

}  // namespace
#endif
