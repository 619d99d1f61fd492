// Solid archives from `qel a -s`: the order of the entries, the solid flags, filters in the
// shared stream, and the round trip through the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "archive/headers.h"
#include "authoring/authoring_support.h"
#include "lzenc/test_data.h"
#include "qel/commands/add_command.h"
#include "support/scripted_frontend.h"

namespace fs = std::filesystem;
using namespace authoring;

namespace {

TEST(SolidOrder, FilesByExtensionThenNameFoldersLastInTheirOrder) {
  const std::vector<std::pair<std::u16string, bool>> entries = {
      {u"b\\z.txt", false}, {u"b\\a.dll", false},    {u"b", true},          {u"A.TXT", false},
      {u"c\\a.txt", false}, {u"noext", false},       {u"c\\d", true},       {u"c", true},
      {u".hidden", false},  {u"x\\y.tar.gz", false}, {u"b\\Z.txt.", false},
  };
  std::vector<std::u16string> got;
  for (size_t i : qel::commands::solid_order(entries)) got.push_back(entries[i].first);
  EXPECT_EQ(got, (std::vector<std::u16string>{
                     // No extension: a leading or a trailing dot does not start one.
                     u".hidden", u"noext", u"b\\Z.txt.",
                     u"b\\a.dll", u"x\\y.tar.gz",
                     // The same name in two folders: together, by path.
                     u"A.TXT", u"c\\a.txt", u"b\\z.txt",
                     // Folders keep the order given (each after its contents).
                     u"b", u"c\\d", u"c"}));
}

class SolidArchive : public AuthoringTest {
 protected:
  void SetUp() override {
    AuthoringTest::SetUp();
    fs::create_directories(u8path("tree/bin"));
    fs::create_directories(u8path("tree/docs"));
    Bytes readme = text_bytes(30000, 1);
    Bytes guide = readme;  // a revised copy: cheap once the first is in the window
    for (size_t i = 0; i < guide.size(); i += 4000) guide[i] = '#';
    write_bytes(u8path("tree/docs/readme.txt"), readme);
    write_bytes(u8path("tree/bin/app.dll"), code_bytes(200000, 2));
    write_bytes(u8path("tree/docs/guide.txt"), guide);
    write_bytes(u8path("tree/bin/lib.dll"), code_bytes(150000, 3));
    write_text(u8path("tree/bin/empty.dat"), "");
  }
  std::vector<std::string> names(const ArchiveInfo& info) {
    std::vector<std::string> out;
    for (const BlockInfo& b : info.blocks)
      if (b.type == kFileHead) out.push_back(b.name);
    return out;
  }
};

TEST_F(SolidArchive, SimilarFilesShareTheWindowAndFiltersApply) {
  ASSERT_EQ(qel({"a", "-m3", "-s", "solid.qel", "tree"}), 0);
  ASSERT_EQ(qel({"a", "-m3", "-s", "-mf-", "plain.qel", "tree"}), 0);
  ASSERT_EQ(qel({"a", "-m3", "separate.qel", "tree"}), 0);

  ArchiveInfo info = read_blocks(path("solid.qel"));
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.main_flags & kMainSolid, kMainSolid);
  EXPECT_EQ(names(info), (std::vector<std::string>{"tree\\bin\\empty.dat", "tree\\bin\\app.dll", "tree\\bin\\lib.dll",
                                                   "tree\\docs\\guide.txt", "tree\\docs\\readme.txt", "tree\\bin",
                                                   "tree\\docs", "tree"}));
  // The empty file is stored on its own; the first packed file starts the history and every
  // later one continues it.
  std::vector<bool> continued;
  for (const BlockInfo& b : info.blocks)
    if (b.type == kFileHead && (b.flags & kFileDirectoryMask) != kFileDirectoryMask)
      continued.push_back((b.flags & kFileSolid) != 0);
  EXPECT_EQ(continued, (std::vector<bool>{false, false, true, true, true}));
  EXPECT_EQ(read_blocks(path("separate.qel")).main_flags & kMainSolid, 0);

  const auto size = [&](const char* name) { return fs::file_size(u8path(name)); };
  EXPECT_LT(size("solid.qel"), size("plain.qel"));     // the x86 filter on the code
  EXPECT_LT(size("solid.qel"), size("separate.qel"));  // the guide repeats the readme

  for (const char* archive : {"solid.qel", "plain.qel"}) {
    SCOPED_TRACE(archive);
    std::string dest = std::string("out-") + archive;
    ASSERT_EQ(extract(archive, "", dest), 0);
    EXPECT_TRUE(scripted::error_lines().empty());
    for (const char* file : {"bin/app.dll", "bin/lib.dll", "bin/empty.dat", "docs/readme.txt", "docs/guide.txt"})
      EXPECT_EQ(read_bytes(u8path(dest + "/tree/" + file)), read_bytes(u8path(std::string("tree/") + file))) << file;
  }
}

}  // namespace

namespace {

// Already compressed files among text: stored, each on its own, in the place the solid
// order gives them; the files around them still share one history.
TEST_F(SolidArchive, DenseFilesAreStoredBetweenPackedOnes) {
  fs::create_directories(u8path("tree/media"));
  const Bytes photo = random_bytes(40000, 11);
  write_bytes(u8path("tree/media/photo.jpg"), photo);
  write_bytes(u8path("tree/media/copy.jpg"), photo);  // packed: a copy costs nothing in the window
  write_bytes(u8path("tree/media/icon.jpg"), random_bytes(900, 12));
  write_bytes(u8path("tree/media/movie.jpg"), random_bytes(1500000, 13));  // larger than a group's item
  for (int i = 0; i < 5; i++)
    write_bytes(u8path("tree/docs/note" + std::to_string(i) + ".txt"), text_bytes(3000 + 500 * i, 20 + i));

  ASSERT_EQ(qel({"a", "-m3", "-s", "solid.qel", "tree"}), 0);
  ASSERT_EQ(qel({"a", "-m3", "separate.qel", "tree"}), 0);
  ASSERT_EQ(qel({"a", "-m0", "stored.qel", "tree"}), 0);

  for (const char* archive : {"solid.qel", "separate.qel"}) {
    SCOPED_TRACE(archive);
    const bool solid = std::string(archive) == "solid.qel";
    ArchiveInfo info = read_blocks(path(archive));
    ASSERT_TRUE(info.opened);
    std::map<std::string, BlockInfo> files;
    bool history = false;
    for (const BlockInfo& b : info.blocks) {
      if (b.type != kFileHead || (b.flags & kFileDirectoryMask) == kFileDirectoryMask) continue;
      files[b.name] = b;
      // Stored files never continue the history, and leave it to the next packed file.
      const bool stored = b.method == '0';
      if (solid && !stored && b.pack_size > 0) {
        EXPECT_EQ((b.flags & kFileSolid) != 0, history) << b.name;
        history = true;
      }
      if (stored) {
        EXPECT_EQ(b.flags & kFileSolid, 0) << b.name;
      }
    }
    for (const char* name : {"icon.jpg", "movie.jpg"}) {
      const BlockInfo& b = files[std::string("tree\\media\\") + name];
      EXPECT_EQ(b.method, '0') << name;
      EXPECT_EQ(static_cast<uint64_t>(b.pack_size), fs::file_size(u8path(std::string("tree/media/") + name))) << name;
    }
    for (const char* name : {"tree\\media\\photo.jpg", "tree\\media\\copy.jpg", "tree\\docs\\readme.txt",
                             "tree\\docs\\note0.txt", "tree\\bin\\app.dll"})
      EXPECT_NE(files[name].method, '0') << name;
    // The second of the two copies in the solid order refers to the first.
    if (solid) {
      EXPECT_LT(std::min(files["tree\\media\\copy.jpg"].pack_size, files["tree\\media\\photo.jpg"].pack_size), 1000);
    }

    std::string dest = std::string("out-") + archive;
    ASSERT_EQ(extract(archive, "", dest), 0);
    EXPECT_TRUE(scripted::error_lines().empty());
    for (const auto& [name, block] : files) {
      std::string relative = name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      EXPECT_EQ(read_bytes(u8path(dest + "/" + relative)), read_bytes(u8path(relative))) << relative;
    }
  }
  EXPECT_LT(fs::file_size(u8path("solid.qel")), fs::file_size(u8path("stored.qel")));
}

}  // namespace
