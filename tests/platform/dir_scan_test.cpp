// Directory scanning on real folders, and the matching of archived names against masks.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir_scan.h"
#include "platform/os/os.h"
#include "platform/text.h"
#include "platform/times.h"
#include "support/test_env.h"
#include "platform_scopes.h"

namespace {

namespace fs = std::filesystem;

const char16_t kAccentName[] = u"\u00e9.txt";  // é.txt

std::u16string to_wide(const std::string& ansi) {
  wchar16 out[kMaxName];
  EXPECT_TRUE(ansi_to_wide(ansi.c_str(), out, kMaxName));
  return out;
}

// The ANSI paths (outside the NT family) can only see the accented name when the ANSI code
// page holds the character.
bool ansi_holds_accent() {
  char ansi[16];
  wchar16 back[16];
  return wide_to_ansi(kAccentName, ansi, sizeof ansi) && ansi_to_wide(ansi, back, 16) &&
         std::u16string(back) == kAccentName;
}

uint64_t number_of(const os::FileTime& ft) { return (static_cast<uint64_t>(ft.high) << 32) | ft.low; }

// A folder with two files, an empty folder, a folder with one file, and a file whose name
// is not plain ASCII.
class DirScanTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file_bytes(dir_ / "a.txt", "abc");
    write_file_bytes(dir_ / "b.dat", "");
    fs::create_directory(dir_ / "empty");
    fs::create_directory(dir_ / "sub");
    write_file_bytes((fs::path(dir_ / "sub") / "c.txt").string(), "c");
    std::ofstream(fs::path(dir_.path()) / fs::path(std::u16string(kAccentName))) << "accent";
    folder_ = engine_path(dir_.path());
  }

  // Everything a scan delivers, by name part.
  struct Entry {
    std::string name;
    std::u16string wide_name;
    uint64_t size;
    bool is_dir;
  };
  std::map<std::string, Entry> scan(const std::string& mask, bool* error = nullptr) {
    DirScan scan;
    scan_set_mask(&scan, mask.c_str());
    std::map<std::string, Entry> entries;
    FoundFile found = {};
    while (scan_next(&scan, &found)) {
      std::string name = found.name;
      EXPECT_EQ(name.compare(0, folder_.size() + 1, folder_ + "\\"), 0) << name;
      std::string part = name.substr(name.find_last_of('\\') + 1);
      EXPECT_EQ(entries.count(part), 0u) << "listed twice: " << part;
      entries[part] = Entry{name, found.wide_name, found.size, found.is_dir};
    }
    if (error) *error = found.error;
    return entries;
  }

  TempDir dir_;
  std::string folder_;
};

TEST_F(DirScanTest, ListsFullNamesWithoutTheFolderEntries) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "not NT");
    std::unique_ptr<NonNtScope> non_nt(nt ? nullptr : new NonNtScope);
    bool accent = nt || ansi_holds_accent();
    std::map<std::string, Entry> entries = scan(folder_ + "\\*");
    EXPECT_EQ(entries.count("."), 0u);
    EXPECT_EQ(entries.count(".."), 0u);
    EXPECT_EQ(entries.size(), accent ? 5u : 4u);

    const struct {
      const char* part;
      uint64_t size;
      bool is_dir;
    } plain[] = {{"a.txt", 3, false}, {"b.dat", 0, false}, {"empty", 0, true}, {"sub", 0, true}};
    for (const auto& expected : plain) {
      auto it = entries.find(expected.part);
      ASSERT_NE(it, entries.end()) << expected.part;
      EXPECT_EQ(it->second.name, folder_ + "\\" + expected.part);
      EXPECT_EQ(it->second.wide_name, u"") << expected.part << ": plain ASCII needs no wide name";
      EXPECT_EQ(it->second.is_dir, expected.is_dir) << expected.part;
      if (!expected.is_dir) {
        EXPECT_EQ(it->second.size, expected.size) << expected.part;
      }
    }
    if (accent) {
      bool seen = false;
      for (const auto& entry : entries) {
        if (entry.second.wide_name.empty()) continue;
        EXPECT_EQ(entry.second.wide_name, to_wide(folder_ + "\\") + kAccentName);
        EXPECT_EQ(to_wide(entry.second.name), entry.second.wide_name);
        seen = true;
      }
      EXPECT_TRUE(seen) << "the accented name has a wide name";
    }
  }
}

TEST_F(DirScanTest, WildcardsSelectAndLetterCaseIsIgnored) {
  std::map<std::string, Entry> entries = scan(folder_ + "\\*.TXT");
  EXPECT_EQ(entries.size(), 2u);  // a.txt and the accented name, not sub\c.txt
  EXPECT_EQ(entries.count("a.txt"), 1u);
}

// A wide mask that is already there is kept by scan_set_mask, and it is the one searched
// on NT; the ANSI calls search the ANSI mask.
TEST_F(DirScanTest, APresetWideMaskWinsOnNt) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "not NT");
    std::unique_ptr<NonNtScope> non_nt(nt ? nullptr : new NonNtScope);
    DirScan scan;
    std::u16string wide = to_wide(folder_ + "\\") + u"\u00e9*";
    copy_wide_truncated(scan.wide_mask, wide.c_str(), kMaxName);
    scan_set_mask(&scan, (folder_ + "\\a*").c_str());
    FoundFile found = {};
    ASSERT_TRUE(scan_next(&scan, &found));
    if (nt) {
      EXPECT_EQ(std::u16string(found.wide_name), to_wide(folder_ + "\\") + kAccentName);
    } else {
      EXPECT_EQ(std::string(found.name), folder_ + "\\a.txt");
    }
    EXPECT_FALSE(scan_next(&scan, &found));
    EXPECT_FALSE(found.error);
  }
}

TEST_F(DirScanTest, NothingFoundIsNotAnError) {
  const struct {
    const char* what;
    std::string mask;
  } cases[] = {
      {"empty folder", folder_ + "\\empty\\*"},
      {"missing folder", folder_ + "\\missing\\*"},
      {"no match", folder_ + "\\*.none"},
      {"missing file", folder_ + "\\none.txt"},
  };
  for (const auto& c : cases) {
    for (bool nt : {true, false}) {
      std::unique_ptr<NonNtScope> non_nt(nt ? nullptr : new NonNtScope);
      bool error = true;
      EXPECT_TRUE(scan(c.mask, &error).empty()) << c.what;
      EXPECT_FALSE(error) << c.what << (nt ? " (NT)" : " (not NT)");
    }
  }
  DirScan scan;
  FoundFile found = {};
  found.error = true;
  EXPECT_FALSE(scan_next(&scan, &found)) << "no mask, no search";
  EXPECT_FALSE(found.error);
}

// A name the file system refuses is a real failure, not an empty result: on Windows a
// folder name with a vertical bar, on POSIX a name element past the length limit (Wine
// reports the over-long element as a missing path through the wide call).
TEST_F(DirScanTest, ARefusedNameIsAnError) {
#ifdef _WIN32
  std::string mask = folder_ + "\\a|b\\*";
#else
  std::string mask = folder_ + "\\" + std::string(300, 'x') + "\\*";
#endif
  for (bool nt : {true, false}) {
    std::unique_ptr<NonNtScope> non_nt(nt ? nullptr : new NonNtScope);
    bool error = false;
    EXPECT_TRUE(scan(mask, &error).empty());
    EXPECT_TRUE(error) << (nt ? "NT" : "not NT");
  }
}

TEST_F(DirScanTest, FindOneLooksUpExactNames) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "not NT");
    std::unique_ptr<NonNtScope> non_nt(nt ? nullptr : new NonNtScope);
    FoundFile found = {};
    std::string file = folder_ + "\\a.txt";
    ASSERT_TRUE(find_one(file.c_str(), nullptr, &found));
    EXPECT_EQ(std::string(found.name), file);
    EXPECT_EQ(found.size, 3u);
    EXPECT_FALSE(found.is_dir);

    std::string folder = folder_ + "\\sub";
    ASSERT_TRUE(find_one(folder.c_str(), nullptr, &found));
    EXPECT_TRUE(found.is_dir);

    std::string missing = folder_ + "\\none.txt";
    found.error = true;
    EXPECT_FALSE(find_one(missing.c_str(), nullptr, &found));
    EXPECT_FALSE(found.error);
    EXPECT_FALSE(found.is_dir);
  }
  // The wide name alone is enough on NT.
  FoundFile found = {};
  std::u16string wide = to_wide(folder_ + "\\") + kAccentName;
  ASSERT_TRUE(find_one(nullptr, wide.c_str(), &found));
  EXPECT_EQ(std::u16string(found.wide_name), wide);
}

// A wildcard would match a.txt; find_one must refuse before any search, so the record keeps
// what it held.
TEST_F(DirScanTest, FindOneRefusesWildcardsWithoutSearching) {
  std::string ansi_mask = folder_ + "\\?.txt";
  std::u16string wide_mask = to_wide(folder_ + "\\*.txt");
  const struct {
    const char* name;
    const char16_t* wide;
  } cases[] = {{ansi_mask.c_str(), nullptr}, {nullptr, wide_mask.c_str()}, {"plain", wide_mask.c_str()}};
  for (const auto& c : cases) {
    FoundFile found = {};
    strcpy(found.name, "untouched");
    found.error = true;
    EXPECT_FALSE(find_one(c.name, c.wide, &found));
    EXPECT_STREQ(found.name, "untouched");
    EXPECT_TRUE(found.error);
  }
}

TEST_F(DirScanTest, TimesComeFromTheRightFields) {
  std::string file = folder_ + "\\a.txt";
  const uint64_t second = 10000000;
  // Write and access times a day apart, neither on a whole second.
  os::FileTime write = {0x5A5A5A5Au, 0x01C43000u};
  uint64_t access_value = number_of(write) + 86400 * second + 1234567;
  os::FileTime access = {static_cast<uint32_t>(access_value), static_cast<uint32_t>(access_value >> 32)};
  os::Handle handle = os::create_file(file.c_str(), os::kGenericWrite, os::kShareRead, os::kOpenExisting, 0);
  ASSERT_NE(handle, os::kInvalidHandle);
  ASSERT_TRUE(os::set_file_time(handle, nullptr, &access, &write));
  os::close_handle(handle);

  FoundFile found = {};
  ASSERT_TRUE(find_one(file.c_str(), nullptr, &found));
  EXPECT_EQ(number_of(found.write_ft), number_of(write));
  EXPECT_EQ(number_of(found.access_ft), access_value);
  TimeValue mtime, atime, ctime;
  time_from_filetime(&mtime, &write);
  time_from_filetime(&atime, &access);
  time_from_filetime(&ctime, &found.creation_ft);
  EXPECT_TRUE(time_equal(&found.mtime, &mtime));
  EXPECT_TRUE(time_equal(&found.atime, &atime));
  EXPECT_TRUE(time_equal(&found.ctime, &ctime));
  EXPECT_NE(found.mtime.remainder, 0u);
  EXPECT_EQ(found.dos_time, time_to_dos(&mtime));
}

// With a double-byte ANSI code page a trail byte equal to the backslash code belongs to its
// character: the ANSI lookup must not cut the name there.
TEST_F(DirScanTest, DoubleByteNamesKeepTheirTrailBytes) {
  if (!os::test::set_double_byte_ansi(true)) GTEST_SKIP() << "the system's own ANSI code page";
  build_dbcs_table();
  {
    NonNtScope non_nt;
    write_file_bytes(dir_.path() + "/\x81\\.txt", "dbcs");
    std::string name = folder_ + "\\\x81\\.txt";
    FoundFile found = {};
    EXPECT_TRUE(find_one(name.c_str(), nullptr, &found));
    EXPECT_EQ(std::string(found.name), name);
    EXPECT_EQ(found.size, 4u);
  }
  os::test::set_double_byte_ansi(false);
  build_dbcs_table();
}

// The directory search's own rules: "*." finds the names without an extension, files and
// folders alike, as on Windows.
TEST_F(DirScanTest, StarDotFindsTheNamesWithoutAnExtension) {
  if (running_under_wine()) GTEST_SKIP() << "Wine's directory search lists every name for *.";
  write_file_bytes(dir_ / "noext", "");
  write_file_bytes(dir_ / "two.dots.txt", "");
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "not NT");
    std::unique_ptr<NonNtScope> non_nt(nt ? nullptr : new NonNtScope);
    std::map<std::string, Entry> entries = scan(folder_ + "\\*.");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "noext", "sub"}));
  }
}

// A mask with many asterisks against a long name: the search answers at once (a matcher
// that tries every split takes longer than the universe has left).
TEST_F(DirScanTest, ManyAsterisksDoNotStallTheSearch) {
  std::string long_name(200, 'a');
  write_file_bytes(dir_ / long_name, "");
  std::string stars;
  for (int i = 0; i < 24; i++) stars += "*a";
  EXPECT_TRUE(scan(folder_ + "\\" + stars + "*b").empty());
  std::map<std::string, Entry> entries = scan(folder_ + "\\" + stars + "*");
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.count(long_name), 1u);
}

// --- Wildcards and name selection ------------------------------------------------------------

// The rules of match_wildcards tried plainly, every split of every asterisk: the reference
// for the matcher, which must give the same answers in bounded time.
bool plain_match_wildcards(const char* mask, const char* name) {
  auto upper = [](char c) { return os::char_upper(static_cast<uint8_t>(c)); };
  for (;;) {
    uint8_t m = upper(*mask);
    if (m == 0) return *name == 0;
    if (m == '?') {
      if (*name == 0) return false;
      mask++, name++;
      continue;
    }
    if (m == '*') {
      const char* rest = mask + 1;
      if (*rest == 0) return true;
      if (*rest == '.') {
        if (rest[1] == '*' && rest[2] == 0) return true;
        const char* dot = strchr(name, '.');
        if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
        if (dot && !strpbrk(rest, "*?") && !strchr(dot + 1, '.')) return compare_nocase(rest + 1, dot + 1) == 0;
        if (dot) name = dot;
      }
      for (const char* p = name; *p; p++)
        if (plain_match_wildcards(rest, p)) return true;
      return false;
    }
    if (m == upper(*name)) {
      mask++, name++;
      continue;
    }
    if (m == '.' && *name == 0) return plain_match_wildcards(mask + 1, name);
    return false;
  }
}

// Every text of up to `max_length` characters from `alphabet`.
std::vector<std::string> all_texts(const std::string& alphabet, size_t max_length) {
  std::vector<std::string> out{""};
  for (size_t begin = 0, length = 1; length <= max_length; length++) {
    size_t end = out.size();
    for (size_t i = begin; i < end; i++)
      for (char c : alphabet) out.push_back(out[i] + c);
    begin = end;
  }
  return out;
}

TEST(MatchWildcards, AgreesWithThePlainRulesOnEveryShortCase) {
  std::vector<std::string> masks = all_texts("a.*?", 5);
  std::vector<std::string> names = all_texts("aB.", 4);
  int differences = 0;
  for (const std::string& mask : masks)
    for (const std::string& name : names)
      if (match_wildcards(mask.c_str(), name.c_str()) != plain_match_wildcards(mask.c_str(), name.c_str()) &&
          ++differences <= 10)
        ADD_FAILURE() << mask << " against " << name;
  EXPECT_EQ(differences, 0);
}

TEST(MatchWildcards, ManyAsterisksAgainstALongName) {
  std::string stars;
  for (int i = 0; i < 40; i++) stars += "*a";
  std::string name(1000, 'a');
  EXPECT_FALSE(match_wildcards((stars + "*b").c_str(), name.c_str()));
  EXPECT_TRUE(match_wildcards((stars + "*b").c_str(), (name + "b").c_str()));
  EXPECT_TRUE(match_wildcards((stars + "*.").c_str(), name.c_str()));
  EXPECT_FALSE(match_wildcards((stars + "*.b").c_str(), (name + ".c." + name).c_str()));
  EXPECT_TRUE(match_wildcards((stars + "*.b").c_str(), (name + ".c." + name + ".b").c_str()));
}


TEST(MatchWildcards, Examples) {
  const struct {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "abc", true},
      {"*.*", "a.b", true},
      {"*.", "abc", true},
      {"*.", "abc.", true},
      {"*.", "abc.txt", false},
      {"*.txt", "a.b.txt", true},  // second dot: character by character
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "A.TXT", true},
      {"*.TXT", "readme", false},
      {"*.t?t", "a.b.txt", true},
      {"abc.*", "abc", true},
      {"abc.*", "abc.txt", true},
      {"abc.*", "abc.d.e", true},
      {"abc.*", "abcd", false},
      {"abc.", "abc", true},
      {"ab?", "ab", false},
      {"ab?", "abC", true},
      {"?", "", false},
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"a*c", "abbc", true},
      {"a*c", "abbd", false},
      {"*c", "", false},  // the empty tail is never tried
      {"ABC", "abc", true},
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_wildcards(c.mask, c.name), c.match) << c.mask << " against " << c.name;
}

TEST(MatchName, Examples) {
  const struct {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      // A mask naming a folder selects everything below it.
      {"docs", "docs\\readme.txt", true},
      {"docs", "docs\\sub\\x", true},
      {"docs", "docs/x", true},
      {"DOCS", "docs\\x", true},
      {"docs", "docsx\\a", false},
      {"docs\\", "docs\\a.txt", true},
      // Without a folder a wildcard mask applies in every folder.
      {"*.txt", "a.txt", true},
      {"*.txt", "dir\\sub\\b.TXT", true},
      {"*.txt", "dir\\b.dat", false},
      // Without wildcards the folders must be equal.
      {"readme.txt", "readme.txt", true},
      {"readme.txt", "dir\\readme.txt", false},
      {"dir\\readme.txt", "DIR\\README.TXT", true},
      // A mask with a folder applies in that folder and below it.
      {"dir\\*.txt", "dir\\a.txt", true},
      {"dir\\*.txt", "dir\\sub\\b.txt", true},
      {"dir\\*.txt", "other\\a.txt", false},
      {"dir\\*.txt", "other\\dir\\a.txt", false},
      // Wildcards in the folder part make the whole mask one pattern.
      {"d?r\\*.txt", "dir\\a.txt", true},
      {"d?r\\*.txt", "dir\\a.dat", false},
      // Names of the __qel_ form are never selected by wildcards...
      {"*", "dir\\__QEL_x.dat", false},
      {"*.dat", "dir\\__qel_x.dat", false},
      {"*", "__qel_", false},
      {"*", "__qel", true},
      // ...but a folder mask or the exact name still selects them.
      {"dir", "dir\\__QEL_x.dat", true},
      {"__qel_x.dat", "__qel_x.dat", true},
  };
  for (const auto& c : cases) EXPECT_EQ(match_name(c.mask, c.name), c.match) << c.mask << " against " << c.name;
}

}  // namespace
