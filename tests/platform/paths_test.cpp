// Paths and names.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/double_byte_ansi.h"
#include "platform/nt_version.h"
#include "platform/os/os.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/times.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Each char becomes one char16_t by plain conversion, so the wide text matches the ANSI text only
// for ASCII input, which is all these tables widen.
std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Offsets instead of pointers, so that a table can hold "null" as -1.
template <typename C>
long offset_in(const C* text, const C* p) {
  // The pointer difference counts elements rather than bytes, so an ANSI and a wide result give
  // the same offset and one table serves both forms; for example, name_part("dir\\") pointing at
  // the terminator gives 4.
  return p ? static_cast<long>(p - text) : -1;
}

// A name buffer of exactly kMaxName characters on the heap, so that the address sanitizer
// sees every byte written past its end.
template <typename C>
struct NameBuffer {
  // The '#' fill leaves no stray zero inside the buffer, so a function that forgets its terminator
  // makes EXPECT_STREQ read on into the sanitizer's guard instead of stopping early.
  std::vector<C> data = std::vector<C>(kMaxName, C('#'));
  C* get() { return data.data(); }
};

// --- Name part, last character, extension ----------------------------------------------

TEST(Paths, NamePart) {
  // The offset is where the name part begins: after the last '\\' or '/', or after a colon at
  // index 1 whatever character comes before it ("1:x" gives 2). A colon anywhere else counts for
  // nothing ("ab:c" gives 0), and an empty path gives 0, its terminator.
  struct Case {
    const char* path;
    long offset;
  } cases[] = {
      {"C:file", 2}, {"C:", 2}, {"dir/sub\\x", 8}, {"a", 0}, {"", 0},
      {"dir\\", 4}, {"\\\\srv\\share", 6}, {"1:x", 2}, {"x:", 2}, {"ab:c", 0},
  };
  // Every case runs through both forms; the wide path is the widened ANSI path, so the same offset
  // must come back.
  for (const Case& c : cases) {
    EXPECT_EQ(offset_in(c.path, name_part(c.path)), c.offset) << c.path;
    std::u16string wide = widen(c.path);
    EXPECT_EQ(offset_in(wide.c_str(), name_part_w(wide.c_str())), c.offset) << c.path;
  }
}

TEST(Paths, ExtensionIsTheLastDotOfTheNamePart) {
  // An offset of -1 means no extension. The result points at the dot itself ("name." gives 4), a
  // leading dot counts (".profile" gives 0), and dots in the folder part never count.
  struct Case {
    const char* path;
    long offset;
  } cases[] = {
      {"x.tar.gz", 5}, {"dir.d\\name", -1}, {"dir.d/name", -1}, {"name.", 4}, {".profile", 0},
      {"a/b.c", 3},   {"", -1},            {"C:a.b", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(offset_in(c.path, extension(c.path)), c.offset) << c.path;

  // The expected extension is passed without its dot and compared without regard to case. The
  // whole last extension must match ("qelx" fails), and a name with no dot has no extension even
  // when it equals the word.
  EXPECT_TRUE(has_extension("setup.QEL", "qel"));
  EXPECT_TRUE(has_extension("a.b\\setup.part1.qel", "QEL"));
  EXPECT_FALSE(has_extension("setup.qelx", "qel"));
  EXPECT_FALSE(has_extension("qel", "qel"));
  EXPECT_FALSE(has_extension("dir.qel\\setup", "qel"));
}

// An empty text yields the text itself, not null, and the terminator is never the last character:
// "ab\\" gives its backslash.
TEST(Paths, LastChar) {
  const char* empty = "";
  EXPECT_EQ(last_char(empty), empty);
  const char* text = "ab\\";
  EXPECT_EQ(last_char(text), text + 2);
}

TEST(Paths, DoubleByteCharactersHideTheirTrailBytes) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  // The three offsets are checked on the same path. A lead byte owns the next byte, so a trail
  // byte with the code of ':' or '\\' or '.' is never taken for it. In "x\x81." the last character
  // starts at 1, and a lead byte right before the terminator is its own last character
  // ("a.b\\\x81" gives 4).
  struct Case {
    const char* path;
    long name_part;
    long last_char;
    long extension;
  } cases[] = {
      {"\x81:x", 0, 2, -1},         // a lead byte and a colon code: no drive
      {"\x81\\x", 0, 2, -1},        // trail byte with the backslash code: no separator
      {"d\\\x81\\x", 2, 4, -1},
      {"x\x81.", 0, 1, -1},         // trail byte with the dot code: no extension
      {"a.b\\\x81", 4, 4, -1},      // lead byte right before the terminator
      {"a\\b.\x81", 2, 4, 3},
      {"ab\x81\\", 0, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offset_in(c.path, name_part(c.path)), c.name_part) << c.path;
    EXPECT_EQ(offset_in(c.path, last_char(c.path)), c.last_char) << c.path;
    EXPECT_EQ(offset_in(c.path, extension(c.path)), c.extension) << c.path;
  }
}

// --- Wildcards, folder part, cutting -----------------------------------------------------

TEST(Paths, WildcardsOfANonEmptyWideNameDecideAlone) {
  // A null wide name, or an empty one, leaves the decision to the ANSI name ("a*" with u"" is
  // true). A non-empty wide name overrides the ANSI name both ways: "ab" with u"b?" is true, "a*"
  // with u"b" is false. A null ANSI name with no usable wide name is false.
  struct Case {
    const char* name;
    const wchar16* wide;
    bool wildcards;
  } cases[] = {
      {"a*", nullptr, true}, {"a?b", nullptr, true}, {"ab", nullptr, false}, {nullptr, nullptr, false},
      {"ab", u"b?", true},   {"a*", u"b", false},   {"a*", u"", true},      {nullptr, u"", false},
      {nullptr, u"*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(has_wildcards(c.name, c.wide), c.wildcards) << (c.name ? c.name : "(null)");
}

TEST(Paths, PathPartKeepsTheSeparator) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"dir\\a.txt", "dir\\"}, {"C:a", "C:"}, {"a", ""}, {"a/b\\c", "a/b\\"}, {"", ""}};
  for (const Case& c : cases) {
    NameBuffer<char> dest;
    // path_part copies everything up to and including the last separator or a drive colon; a name
    // with neither gives an empty string.
    path_part(c.path, dest.get());
    EXPECT_STREQ(dest.get(), c.folder) << c.path;
  }
  char same[kMaxName] = "x\\y\\z";
  // The folder part is a prefix of the path, so source and destination may be the same buffer.
  path_part(same, same);
  EXPECT_STREQ(same, "x\\y\\");
}

TEST(Paths, CutNamePartKeepsTheSeparatorOfARoot) {
  // cut_name_part drops the name and its separator, except a separator that forms a root, which
  // stays ("C:\\a" gives "C:\\", "\\a" gives "\\"). A trailing separator means an empty name, so
  // "dir/" loses only the slash, while "C:\\" is a root and stays whole.
  struct Case {
    const char* path;
    const char* cut;
  } cases[] = {
      {"C:\\dir\\a", "C:\\dir"}, {"dir\\a", "dir"}, {"C:\\a", "C:\\"}, {"\\a", "\\"}, {"a", ""},
      {"C:a", "C:"},             {"C:\\", "C:\\"},  {"dir/", "dir"},    {"", ""},      {"C:\\dir\\", "C:\\dir"},
  };
  for (const Case& c : cases) {
    char text[kMaxName];
    strcpy(text, c.path);
    cut_name_part(text);
    EXPECT_STREQ(text, c.cut) << c.path;
  }
}

// --- Safe relative paths -------------------------------------------------------------------

struct SafeCase {
  const char* path;
  const char* safe;
};
// Each element made only of dots and blanks is dropped together with everything before it
// ("a\\..\\b\\..\\c" gives "c", ".. \\escape" gives "escape"), as are drives, roots and a server
// and share. Dots inside a longer element do not count ("...a" and "a..\\b" stay).
// "\\\\server\\share" with nothing after it, and the slash form "//server/share/x", lose only
// their leading separators.
const SafeCase kSafeCases[] = {
    {"C:\\dir\\file", "dir\\file"},
    {"\\\\server\\share\\dir\\f", "dir\\f"},
    {"..\\..\\f", "f"},
    {".\\x", "x"},
    {"./x", "x"},
    {"...a", "...a"},
    {"C:", ""},
    {"..", ""},
    {"a\\..\\b", "b"},
    {"a\\..\\b\\..\\c", "c"},
    {"a/../b", "b"},
    {"a\\../b/..\\c", "c"},
    {"/etc/passwd", "etc/passwd"},
    {"\\\\server\\share", "server\\share"},
    {"//server/share/x", "server/share/x"},
    {"\\\\?\\C:\\x", "x"},
    {"C:..\\x", "x"},
    {"C:\\..\\x", "x"},
    {"C:C:\\x", "x"},
    {"D:\\\\server\\share\\x", "x"},
    {"a\\..\\..", ""},
    {".\\..", ""},
    {"x\\..\\..\\..\\y", "y"},
    {"\\..\\", ""},
    {"...\\x", "x"},
    {"a..\\b", "a..\\b"},
    {"a\\..", ""},
    {"x\\..\\", ""},
    {"dir\\x\\..", ""},
    {".. \\escape", "escape"},
    {". .\\escape", "escape"},
    {"a\\.. \\escape", "escape"},
    {"a\\ . \\escape", "escape"},
    {"a/..../b", "b"},
    {"a\\.\\b", "b"},
    {"x\\.", ""},
    {".", ""},
    {"..  ", ""},
    {"a\\ \\b", "b"},
    {"C:. .\\x", "x"},
    {"C:..", ""},
    {"a\\b.\\c", "a\\b.\\c"},
    {"a\\.b\\c", "a\\.b\\c"},
    {"a\\ b\\c", "a\\ b\\c"},
    {"dir\\.hidden", "dir\\.hidden"},
    {"\\", ""},
    {"", ""},
};

// What must never survive: a root, a drive, an up-level reference, a bare "..".
void expect_stays_inside(const std::string& safe, const char* path) {
  if (!safe.empty()) {
    EXPECT_FALSE(safe[0] == '\\' || safe[0] == '/') << path;
    EXPECT_FALSE(safe.size() >= 2 && safe[1] == ':') << path;
  }
  EXPECT_NE(safe, "..") << path;
  // No element is made only of dots and blanks.
  size_t begin = 0;
  // The loop runs while begin is at most the size, so the empty element after a trailing
  // separator, and the single element of an empty string, are checked as well.
  while (begin <= safe.size()) {
    size_t end = safe.find_first_of("\\/", begin);
    if (end == std::string::npos) end = safe.size();
    std::string element = safe.substr(begin, end - begin);
    EXPECT_TRUE(element.empty() || element.find_first_not_of(". ") != std::string::npos) << path;
    begin = end + 1;
  }
  // rfind with position 0 finds the pattern only at the start, so comparing with 0 asks "does the
  // text begin with it".
  EXPECT_NE(safe.rfind("..\\", 0), 0u) << path;
  EXPECT_NE(safe.rfind("../", 0), 0u) << path;
  for (const char* up : {"\\..\\", "\\../", "/..\\", "/../"}) EXPECT_EQ(safe.find(up), std::string::npos) << path;
}

TEST(SafeRelativePath, AnsiForm) {
  for (const SafeCase& c : kSafeCases) {
    // With a null destination the function returns a pointer into the input. Each dropped element
    // takes everything before it along, so for every case in the table the result is a tail of the
    // input, which the range check below confirms.
    const char* start = safe_relative_path(c.path, nullptr);
    EXPECT_STREQ(start, c.safe) << c.path;
    EXPECT_TRUE(start >= c.path && start <= c.path + strlen(c.path)) << c.path;
    NameBuffer<char> dest;
    safe_relative_path(c.path, dest.get());
    EXPECT_STREQ(dest.get(), c.safe) << c.path;
    // The same text is then cleaned in place, which needs the copy to stay correct while it
    // overlaps the source it reads.
    char in_place[kMaxName];
    strcpy(in_place, c.path);
    safe_relative_path(in_place, in_place);
    EXPECT_STREQ(in_place, c.safe) << c.path;
    expect_stays_inside(c.safe, c.path);
  }
}

TEST(SafeRelativePath, WideForm) {
  for (const SafeCase& c : kSafeCases) {
    std::u16string path = widen(c.path);
    std::u16string safe = widen(c.safe);
    // The wide form follows the same table, but its returned pointer gets no range check.
    const wchar16* start = safe_relative_path_w(path.c_str(), nullptr);
    EXPECT_EQ(std::u16string(start), safe) << c.path;
    NameBuffer<wchar16> dest;
    safe_relative_path_w(path.c_str(), dest.get());
    EXPECT_EQ(std::u16string(dest.get()), safe) << c.path;
    wchar16 in_place[kMaxName];
    wide_copy(in_place, path.c_str());
    safe_relative_path_w(in_place, in_place);
    EXPECT_EQ(std::u16string(in_place), safe) << c.path;
  }
}

TEST(SafeRelativePath, LongNamesAreCutToTheBuffer) {
  // The lengths cover the sizes around kMaxName - 1 (fits, fits exactly, one over) and far beyond
  // it. The backslash at every hundredth character keeps the elements ordinary, so nothing is
  // dropped from the tail.
  for (size_t length : {1022u, 1023u, 1024u, 1500u, 5000u}) {
    std::string tail(length, 'x');
    for (size_t i = 100; i < length; i += 100) tail[i] = '\\';
    std::string path = "C:\\..\\" + tail;
    std::string expected = tail.substr(0, kMaxName - 1);
    NameBuffer<char> dest;
    // "C:\\..\\" is six characters: the drive, the root and the up-level element go, and the tail
    // begins at offset 6. Only the copy into dest is cut to kMaxName - 1 characters.
    EXPECT_EQ(safe_relative_path(path.c_str(), dest.get()), path.c_str() + 6);
    EXPECT_EQ(std::string(dest.get()), expected) << length;

    std::u16string wide = widen(path);
    NameBuffer<wchar16> wide_dest;
    EXPECT_EQ(safe_relative_path_w(wide.c_str(), wide_dest.get()), wide.c_str() + 6);
    EXPECT_EQ(std::u16string(wide_dest.get()), widen(expected)) << length;
  }
  // A full buffer of 1023 characters, cleaned in place.
  NameBuffer<char> name;
  // The buffer holds kMaxName - 1 characters: "...", a backslash, then dots ending in an 'x'. The
  // first element is only dots, so it and its separator go, four characters in all, while the last
  // element survives because of its 'x'.
  memset(name.get(), '.', kMaxName - 1);
  name.get()[kMaxName - 1] = 0;
  name.get()[kMaxName - 2] = 'x';  // an element of dots alone would be dropped whole
  name.get()[3] = '\\';
  safe_relative_path(name.get(), name.get());
  EXPECT_EQ(strlen(name.get()), static_cast<size_t>(kMaxName - 1 - 4));
}

// --- Reserved names -----------------------------------------------------------------------

struct ReservedCase {
  const char* name;
  const char* devices;  // with device names reserved
  const char* streams;  // with stream colons reserved
};
// A device name is matched on the element up to its first dot, without regard to case; blanks
// before that dot still match ("prn .log"), a blank in front does not. COM and LPT take one digit,
// 0 included, and every element of the path is checked ("nul\\nul\\x"). A name followed by a colon
// is not a device ("con:x").
const ReservedCase kReservedCases[] = {
    {"con", "_con", "con"},
    {"CON.txt", "_CON.txt", "CON.txt"},
    {"dir\\aux.c", "dir\\_aux.c", "dir\\aux.c"},
    {"NuL.tar.gz", "_NuL.tar.gz", "NuL.tar.gz"},
    {"prn .log", "_prn .log", "prn .log"},
    {"con.", "_con.", "con."},
    {"com1", "_com1", "com1"},
    {"LPT9.x", "_LPT9.x", "LPT9.x"},
    {"com0", "_com0", "com0"},
    {"CONIN$", "_CONIN$", "CONIN$"},
    {"conout$.txt", "_conout$.txt", "conout$.txt"},
    {"nul\\nul\\x", "_nul\\_nul\\x", "nul\\nul\\x"},
    {"a/con/b", "a/_con/b", "a/con/b"},
    // Not device names: longer, shorter or other words, or a blank in front.
    {"console", "console", "console"},
    {"com10", "com10", "com10"},
    {"lpt", "lpt", "lpt"},
    {"nul_x.txt", "nul_x.txt", "nul_x.txt"},
    {"xcon", "xcon", "xcon"},
    {" con", " con", " con"},
    {"comx", "comx", "comx"},
    // Stream colons.
    {"file.txt:hidden", "file.txt:hidden", "file.txt_hidden"},
    {"a\\b:c:$DATA", "a\\b:c:$DATA", "a\\b_c_$DATA"},
    {"con:x", "con:x", "con_x"},
    {"", "", ""},
};

TEST(ReservedNames, DeviceNamesGetAnUnderscoreAndStreamColonsBecomeOne) {
  for (const ReservedCase& c : kReservedCases) {
    // All four combinations of the two switches run. The expectation with both on is the device
    // result with every colon replaced, which holds for each case in the table.
    for (bool devices : {false, true}) {
      for (bool streams : {false, true}) {
        std::string expected = c.name;
        if (devices) expected = c.devices;
        if (streams) {
          for (char& ch : expected)
            if (ch == ':') ch = '_';
        }
        // A colon taken away can uncover a device name ("con:x" becomes "con_x", no device).
        NameBuffer<char> ansi;
        strcpy(ansi.get(), c.name);
        make_reserved_names_safe(ansi.get(), devices, streams);
        EXPECT_EQ(std::string(ansi.get()), expected) << c.name << " " << devices << streams;
        NameBuffer<wchar16> wide;
        std::u16string w = widen(c.name);
        // Copying to end() + 1 brings the terminator along into the wide buffer.
        std::copy(w.begin(), w.end() + 1, wide.get());
        make_reserved_names_safe_w(wide.get(), devices, streams);
        EXPECT_TRUE(std::u16string(wide.get()) == widen(expected)) << c.name << " " << devices << streams;
      }
    }
  }
  // The superscript digits name ports too; in the ANSI form they come through the code page.
  NameBuffer<wchar16> wide;
  std::u16string w = u"COM\u00b9.txt";
  std::copy(w.begin(), w.end() + 1, wide.get());
  make_reserved_names_safe_w(wide.get(), true, true);
  EXPECT_TRUE(std::u16string(wide.get()) == u"_COM\u00b9.txt");
  char superscript[kMaxName];
  const wchar16 lpt2[] = {'l', 'p', 't', 0xB2, 0};
  // The ANSI form gets the name through the active code page, and the expectation is built from
  // the converted bytes, so it does not depend on which bytes that page gives the superscript.
  ASSERT_TRUE(wide_to_ansi(lpt2, superscript, kMaxName));
  std::string expected = std::string("_") + superscript;
  make_reserved_names_safe(superscript, true, false);
  EXPECT_EQ(std::string(superscript), expected);
}

TEST(ReservedNames, TheNameStaysWithinItsBuffer) {
  // A full name: the underscore in front pushes its last character out.
  std::string full = "con\\" + std::string(kMaxName - 1 - 4, 'x');
  NameBuffer<char> ansi;
  strcpy(ansi.get(), full.c_str());
  make_reserved_names_safe(ansi.get(), true, true);
  EXPECT_EQ(std::string(ansi.get()), "_" + full.substr(0, kMaxName - 2));
  NameBuffer<wchar16> wide;
  std::u16string w = widen(full);
  std::copy(w.begin(), w.end() + 1, wide.get());
  make_reserved_names_safe_w(wide.get(), true, true);
  EXPECT_TRUE(std::u16string(wide.get()) == widen("_" + full.substr(0, kMaxName - 2)));
  // Device names in every element of a long path.
  std::string many;
  while (many.size() + 4 < static_cast<size_t>(kMaxName - 1)) many += "nul\\";
  // Each "nul\\" grows by an underscore, so the result would pass the buffer end unless it is cut;
  // the check asks only that it stays below kMaxName and still begins with the rewritten elements.
  strcpy(ansi.get(), many.c_str());
  make_reserved_names_safe(ansi.get(), true, false);
  EXPECT_LT(strlen(ansi.get()), static_cast<size_t>(kMaxName));
  EXPECT_EQ(std::string(ansi.get()).rfind("_nul\\_nul\\", 0), 0u);
}

TEST(ReservedNames, DoubleByteCharactersAreNotCutInHalf) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  // "aux\" followed by double-byte characters up to the last byte: the underscore in front
  // pushes out the whole last character, and a trail byte equal to a colon is no colon.
  std::string name = "aux\\y";
  while (name.size() + 2 <= static_cast<size_t>(kMaxName - 1)) name += "\x81:";
  // "aux\\y" is five bytes and the two-byte pairs fill the rest exactly, so the name is kMaxName -
  // 1 bytes and ends on a whole character.
  ASSERT_EQ(name.size(), static_cast<size_t>(kMaxName - 1));
  NameBuffer<char> ansi;
  strcpy(ansi.get(), name.c_str());
  make_reserved_names_safe(ansi.get(), true, true);
  std::string out = ansi.get();
  EXPECT_EQ(out.rfind("_aux\\y\x81:", 0), 0u);
  // The underscore pushes the name one byte over. The whole last two-byte character goes, not just
  // its trail byte, so the result is kMaxName - 2 bytes.
  EXPECT_EQ(out.size(), static_cast<size_t>(kMaxName - 2));
  EXPECT_EQ(out.find('_', 1), std::string::npos);  // no trail byte was taken for a colon
  // The last character is whole: a lead byte is never left without its trail byte.
  size_t i = 6;
  while (i < out.size()) i += static_cast<uint8_t>(out[i]) == 0x81 ? 2 : 1;
  EXPECT_EQ(i, out.size());
}

// --- Volume numbers and version suffixes -----------------------------------------------

TEST(Paths, VolumeNumberEnd) {
  // An offset of 0 covers both a name without digits ("abc") and a digit at the start ("5",
  // "9.x"). Digits in a folder part are passed over: in "d.1\\v2x3.qel" the result is 7, the '3'.
  struct Case {
    const char* name;
    long offset;
  } cases[] = {
      {"backup.part01.exe", 12}, {"backup.x01", 9},  {"backup.part01b3.exe", 12}, {"vol99.qel", 4},
      {"setup.part9.qel", 10},   {"", 0},            {"abc", 0},                   {"5", 0},
      {"a1b2", 3},               {"d.1\\v2x3.qel", 7}, {"9.x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(offset_in(c.name, volume_number_end(c.name)), c.offset) << c.name;
}

TEST(Paths, SplitVersionSuffix) {
  struct Case {
    const char* name;
    const wchar16* wide;
    uint32_t version;
    const char* cut_name;
    const wchar16* cut_wide;
  } cases[] = {
      {"file.txt;3", nullptr, 3, "file.txt", nullptr},
      {"file.txt;", nullptr, 0, "file.txt", nullptr},
      {"file.txt", nullptr, 0, "file.txt", nullptr},
      {"a;1;22", nullptr, 22, "a;1", nullptr},
      {"a;2", u"a;5", 2, "a", u"a"},
      {"a", u"a;5", 5, "a", u"a"},
      {"a;x", u"a;7", 7, "a", u"a"},
      {"a;0", u"a", 0, "a", u"a"},
  };
  for (const Case& c : cases) {
    for (bool cut : {false, true}) {
      char name[kMaxName];
      strcpy(name, c.name);
      std::u16string wide = c.wide ? std::u16string(c.wide) : std::u16string();
      // &wide[0] hands the function a writable buffer, since it may cut the wide name in place.
      EXPECT_EQ(split_version_suffix(name, c.wide ? &wide[0] : nullptr, cut), c.version) << c.name;
      EXPECT_STREQ(name, cut ? c.cut_name : c.name) << c.name;
      if (c.wide) {
        EXPECT_EQ(std::u16string(wide.c_str()), cut ? c.cut_wide : c.wide) << c.name;
      }
    }
  }
}

TEST(Paths, SplitVersionSuffixStepsOverDoubleByteCharacters) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  // The semicolon is the trail byte of a double-byte character, so no suffix is found, 0 comes
  // back and nothing is cut, even with cut set.
  char name[kMaxName] = "a\x81;7";  // the semicolon code is a trail byte
  EXPECT_EQ(split_version_suffix(name, nullptr, true), 0u);
  EXPECT_STREQ(name, "a\x81;7");
}

// --- Checking and repairing names -------------------------------------------------------

TEST(Paths, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
    const char* usable;
  } cases[] = {
      {"", false, ""},
      {"a", true, "a"},
      {"C:x", true, "C:x"},
      {"C:a:b?", false, "C:a_b_"},
      {":ab", true, ":ab"},
      {"ab:", false, "ab_"},
      {"x<y>|\"*", false, "x_y____"},
      {"a\x1F\x01", false, "a__"},
      {"\x7F\x80\xFF", true, "\x7F\x80\xFF"},
      {"dir\\file.txt", true, "dir\\file.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_name(c.name), c.valid) << c.name;
    char name[kMaxName];
    strcpy(name, c.name);
    make_name_usable(name);
    EXPECT_STREQ(name, c.usable) << c.name;
    // An empty name is skipped, since it stays invalid; every non-empty repaired name must pass
    // the check.
    if (name[0]) {
      EXPECT_TRUE(is_valid_name(name)) << c.name;
    }
  }
}

TEST(Paths, ValidNamesStepOverDoubleByteCharacters) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  struct Case {
    const char* name;
    bool valid;
    const char* usable;
  } cases[] = {
      {"\x81|", true, "\x81|"},           // the trail byte has the code of |
      {"ab\x81:", true, "ab\x81:"},      // and here of the colon
      {"ab\x81", true, "ab\x81"},        // lead byte before the terminator
      {"\x81|?", false, "\x81|_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_name(c.name), c.valid) << c.name;
    char name[kMaxName];
    strcpy(name, c.name);
    make_name_usable(name);
    EXPECT_STREQ(name, c.usable) << c.name;
  }
}

TEST(Paths, SlashesToBackslashes) {
  char text[kMaxName] = "a/b\\c/";
  // A null destination converts in place and returns the text, with the size unused.
  EXPECT_EQ(slashes_to_backslashes(text, nullptr, 0), text);
  EXPECT_STREQ(text, "a\\b\\c\\");

  char dest[8];
  char source[] = "a/b/c";
  EXPECT_EQ(slashes_to_backslashes(source, dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "a\\b\\c");
  EXPECT_STREQ(source, "a/b/c");

  // A source as long as the destination size leaves an empty destination.
  char fits[] = "1/3/5/7";  // 7 characters: fits in 8
  char too_long[] = "1/3/5/78";
  EXPECT_EQ(slashes_to_backslashes(fits, dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "1\\3\\5\\7");
  std::vector<char> small(8, '#');
  EXPECT_EQ(slashes_to_backslashes(too_long, small.data(), small.size()), small.data());
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[1], '#');
  EXPECT_STREQ(too_long, "1/3/5/78");

  char same[] = "x/y";
  EXPECT_EQ(slashes_to_backslashes(same, same, 2), same);  // the size is not used in place
  EXPECT_STREQ(same, "x\\y");
}

TEST(Paths, SlashesToBackslashesKeepsTrailBytes) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  // The first slash is a trail byte and stays; the second is replaced; the lone lead byte at the
  // end is left alone.
  char text[] = "\x81/a/\x81";
  slashes_to_backslashes(text, nullptr, 0);
  EXPECT_STREQ(text, "\x81/a\\\x81");
}

// --- Drives and roots ------------------------------------------------------------------------

TEST(Paths, DriveLettersAndRoots) {
  struct Case {
    const char* path;
    bool drive;
    const char* root;
  } cases[] = {
      {"d:\\x", true, "d:\\"},
      {"C:", true, "C:\\"},
      {"z:x", true, "z:\\"},
      {"1:\\x", false, ""},
      {":", false, ""},
      {"", false, ""},
      {"cc", false, ""},
      {"\\\\server", false, ""},
      {"\\\\server\\share", false, "\\\\server\\share"},
      {"\\\\server\\share\\dir\\f", false, "\\\\server\\share\\"},
      {"\\\\server\\", false, "\\\\server\\"},
      {"\\x", false, ""},
      {"dir\\x", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_drive_letter(c.path), c.drive) << c.path;
    NameBuffer<char> root;
    path_root(c.path, root.get());
    EXPECT_STREQ(root.get(), c.root) << c.path;
  }
  // A share name longer than the buffer is cut to it.
  std::string path = "\\\\s\\" + std::string(2000, 'x');
  NameBuffer<char> root;
  path_root(path.c_str(), root.get());
  EXPECT_EQ(std::string(root.get()), path.substr(0, kMaxName - 1));
}

// --- Full paths ----------------------------------------------------------------------------

TEST(Paths, FullPath) {
  char full[kMaxName];
  // full_path resolves the name against the current folder and collapses "x\\.."; the 13
  // characters checked are "\\sub\\name.txt".
  full_path("sub\\x\\..\\name.txt", full);
  std::string result = full;
  ASSERT_GT(result.size(), strlen("\\sub\\name.txt"));
  EXPECT_EQ(result.substr(result.size() - 13), "\\sub\\name.txt");
  EXPECT_EQ(result.find(".."), std::string::npos);
  EXPECT_TRUE(result[0] == '\\' || result[1] == ':') << result;

  // A full path that cannot fit leaves the name as it is.
  std::string long_name(kMaxName - 1, 'n');
  NameBuffer<char> dest;
  full_path(long_name.c_str(), dest.get());
  EXPECT_EQ(std::string(dest.get()), long_name);
  NameBuffer<char> in_place;
  strcpy(in_place.get(), long_name.c_str());
  full_path(in_place.get(), in_place.get());
  EXPECT_EQ(std::string(in_place.get()), long_name);
}

// --- Creating folders ------------------------------------------------------------------

// The names the engine uses: backslashes on every platform.
std::string engine_name(const std::string& path) {
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

bool is_folder(const TempDir& dir, const std::string& relative) { return fs::is_directory(dir / relative); }

TEST(MakeDir, ReturnCodes) {
  TempDir dir;
  std::string base = engine_name(dir.path());
  // An existing folder gives kMakeDirFailed. A missing parent gives kMakeDirNoParent and creates
  // nothing, so no parent is made along the way.
  EXPECT_EQ(make_dir((base + "\\new").c_str(), nullptr, 0), kMakeDirOk);
  EXPECT_TRUE(is_folder(dir, "new"));
  EXPECT_EQ(make_dir((base + "\\new").c_str(), nullptr, 0), kMakeDirFailed);  // exists
  EXPECT_EQ(make_dir((base + "\\missing\\x").c_str(), nullptr, 0), kMakeDirNoParent);
  EXPECT_FALSE(is_folder(dir, "missing"));

  std::u16string wide = widen(base + "\\wide");
  // With an empty ANSI name, the wide name alone names the folder.
  EXPECT_EQ(make_dir("", wide.c_str(), 0), kMakeDirOk);
  EXPECT_TRUE(is_folder(dir, "wide"));
  EXPECT_EQ(make_dir("", wide.c_str(), 0), kMakeDirFailed);
  std::u16string orphan = widen(base + "\\none\\x");
  EXPECT_EQ(make_dir("", orphan.c_str(), 0), kMakeDirNoParent);
}

TEST(MakeDir, AppliesTheAttributes) {
  TempDir dir;
  std::string base = engine_name(dir.path());
  // What the file system keeps of the attribute on a folder (Wine drops read-only there).
  std::string reference = base + "\\reference";
  ASSERT_TRUE(os::create_directory(reference.c_str()));
  set_attributes_by_name(reference.c_str(), nullptr, os::kAttrReadOnly);
  // The attribute set read back from the reference folder is what the folder made by make_dir must
  // match.
  uint32_t expected = get_attributes(reference.c_str(), nullptr);
  set_attributes_by_name(reference.c_str(), nullptr, 0);
#ifndef _WIN32
  EXPECT_NE(expected & os::kAttrReadOnly, 0u);
#endif

  std::string name = base + "\\locked";
  ASSERT_EQ(make_dir(name.c_str(), nullptr, os::kAttrReadOnly), kMakeDirOk);
  uint32_t attributes = get_attributes(name.c_str(), nullptr);
  EXPECT_TRUE(is_directory_attr(attributes));
  EXPECT_EQ(attributes, expected);
  set_attributes_by_name(name.c_str(), nullptr, 0);
}

// Pretends to be a system outside the NT family, where only the ANSI calls are used.
class NonNt {
 public:
  // The switch is set first, then the cached version is reset, so the next version query sees a
  // system outside NT; the destructor does the same in reverse.
  NonNt() {
    os::test::set_non_nt(true);
    reset_nt_version_for_tests();
  }
  ~NonNt() {
    os::test::set_non_nt(false);
    reset_nt_version_for_tests();
  }
};

TEST(MakeDir, UsesTheWideNameOnlyOnNt) {
  TempDir dir;
  std::string base = engine_name(dir.path());
  std::u16string wide = widen(base + "\\by_wide");
  {
    NonNt non_nt;
    // Under NonNt the ANSI name is used and the wide one ignored; after the scope ends, the same
    // call with both names creates the wide one.
    EXPECT_EQ(make_dir((base + "\\by_ansi").c_str(), wide.c_str(), 0), kMakeDirOk);
  }
  EXPECT_TRUE(is_folder(dir, "by_ansi"));
  EXPECT_FALSE(is_folder(dir, "by_wide"));
  EXPECT_EQ(make_dir((base + "\\by_ansi2").c_str(), wide.c_str(), 0), kMakeDirOk);
  EXPECT_TRUE(is_folder(dir, "by_wide"));
  EXPECT_FALSE(is_folder(dir, "by_ansi2"));
}

TEST(CreatePath, CreatesEveryFolderAlongThePath) {
  TempDir dir;
  std::string base = engine_name(dir.path());
  // With the last flag true the last element is a file name and is not created; with false it
  // becomes a folder too.
  create_path((base + "\\a\\b\\file.txt").c_str(), nullptr, true);
  EXPECT_TRUE(is_folder(dir, "a"));
  EXPECT_TRUE(is_folder(dir, "a/b"));
  EXPECT_FALSE(fs::exists(dir / "a/b/file.txt"));

  create_path((base + "\\a\\b\\file.txt").c_str(), nullptr, false);
  EXPECT_TRUE(is_folder(dir, "a/b/file.txt"));

  // A trailing separator leaves an empty last element, so "d" is the deepest folder made.
  create_path((base + "\\c\\d\\").c_str(), nullptr, false);  // the trailing separator ends it
  EXPECT_TRUE(is_folder(dir, "c/d"));

  // Slashes do not split.
  create_path((base + "\\e/f\\g").c_str(), nullptr, true);
  EXPECT_FALSE(is_folder(dir, "e"));
}

TEST(CreatePath, WalksTheWideNameWhenThereIsOne) {
  TempDir dir;
  std::string base = engine_name(dir.path());
  // The same length, so that the ANSI position keeps pace with the wide walk.
  std::string ansi = base + "\\pa\\pb\\f";
  std::u16string wide = widen(base + "\\wa\\wb\\f");
  // On NT the wide walk creates wa and wb; the ANSI prefixes stay unused.
  create_path(ansi.c_str(), wide.c_str(), true);
  EXPECT_TRUE(is_folder(dir, "wa/wb"));
  EXPECT_FALSE(is_folder(dir, "pa"));
  {
    NonNt non_nt;
    create_path(ansi.c_str(), wide.c_str(), true);
  }
  EXPECT_TRUE(is_folder(dir, "pa/pb"));

  // Without an ANSI name (or once it has ended) the ANSI prefixes are converted from the
  // wide ones.
  std::u16string other = widen(base + "\\xa\\xb\\f");
  {
    NonNt non_nt;
    // An empty ANSI name under NonNt makes each ANSI prefix come from converting the wide prefix.
    create_path("", other.c_str(), true);
  }
  EXPECT_TRUE(is_folder(dir, "xa/xb"));
  std::u16string last = widen(base + "\\ya\\yb");
  {
    NonNt non_nt;
    create_path(nullptr, last.c_str(), false);
  }
  EXPECT_TRUE(is_folder(dir, "ya/yb"));
}

TEST(CreatePath, StopsAtTheBufferSize) {
  TempDir dir;
  std::string base = engine_name(dir.path());
  // Folders of 50 characters until far beyond the buffer; only the first ones can be
  // made everywhere (Windows limits ANSI paths to 260 characters).
  std::string name = base;
  while (name.size() < 3000) name += "\\" + std::string(49, 'd');
  create_path(name.c_str(), nullptr, false);
  EXPECT_TRUE(is_folder(dir, std::string(49, 'd')));
  std::u16string wide = widen(name);
  // These calls exercise the wide-only and the combined walks on the same over-long path; only the
  // ANSI walk's result is checked below.
  create_path(nullptr, wide.c_str(), false);
  create_path(name.c_str(), wide.c_str(), false);
#ifndef _WIN32
  // Nothing at or beyond the 1024th character was created.
  size_t depth = 0;
  fs::path deepest = dir.path();
  while (fs::is_directory(deepest / std::string(49, 'd'))) deepest /= std::string(49, 'd'), depth++;
  EXPECT_GT(depth, 0u);
  // Walking down the d folders that exist finds the deepest one, whose engine name must stay under
  // kMaxName.
  EXPECT_LT(engine_name(deepest.string()).size(), static_cast<size_t>(kMaxName));
#endif
}

TEST(CreatePath, DoubleByteTrailBytesDoNotSplit) {
  DoubleByteAnsi dbcs;
  SKIP_WITHOUT_DOUBLE_BYTE(dbcs);
  TempDir dir;
  std::string base = engine_name(dir.path());
  // 81 5C is one character: "\x81\\q" is a single folder name, and a lead byte ends the path.
  create_path((base + "\\k\x81\\q\\z\x81").c_str(), nullptr, true);
  EXPECT_TRUE(is_folder(dir, "k\x81\\q"));
  EXPECT_FALSE(is_folder(dir, "k\x81"));
}

}  // namespace
