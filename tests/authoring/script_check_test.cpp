// The script checker: what it reports, on which line, and what it lets pass; `qel a -z`
// with --strict and `qel check-script`; `qel l -c`.
#include <gtest/gtest.h>

#include <algorithm>

#include "authoring/authoring_support.h"
#include "qel/script/script_check.h"

namespace authoring {
namespace {

using qel::script::ArchiveNames;
using qel::script::check_script;
using qel::script::ScriptWarning;

// The names of the archive the scripts below go with.
ArchiveNames example_names() {
  // Names are stored with backslashes, as the archive holds them; Setup and Shortcut targets in
  // the tests below are checked against these seven names.
  ArchiveNames names;
  for (const char* name : {"setup.exe", "readme.txt", "driver.inf", "prog.exe", "my setup.exe", "bin\\tool.exe",
                           "docs\\manual.html"})
    names.add(name);
  return names;
}

// Puts each warning on its own indented "line N: text" line, so a failure message shows everything
// the checker returned.
std::string describe(const std::vector<ScriptWarning>& warnings) {
  std::string text;
  for (const ScriptWarning& w : warnings) text += "  line " + std::to_string(w.line) + ": " + w.text + "\n";
  return text;
}

// Checks each script against the exact count of its warnings, their order by line, and a key part
// of each warning's wording.
TEST(ScriptCheck, TableOfProblems) {
  struct Expected {
    int line;
    const char* text;  // a part of the warning
  };
  struct Case {
    std::string script;
    std::vector<Expected> warnings;
  };
  // Each expected text only needs to appear somewhere in its warning. The last case gives a length
  // of 17 so that the zero byte stays inside the string; the text after it, which would otherwise
  // draw a spaces-around warning, must not be checked.
  const std::vector<Case> cases = {
      {"Titel=My App\r\n", {{1, "unknown command \"Titel\" (did you mean \"Title\"?)"}}},
      {"; remark\nSlient\n", {{2, "unknown command \"Slient\" (did you mean \"Silent\"?)"}}},
      {"Licence=Terms\n{\nyes\n}\n", {{1, "did you mean \"License\"?"}}},
      {"Author=Somebody\n", {{1, "unknown command \"Author\": the line is ignored"}}},
      {"Path = App\n", {{1, "spaces around \"=\": the line is a remark, not Path (write Path=App)"}}},
      {"Path =App\n Silent=1\n", {{1, "spaces around \"=\""}, {2, "not Silent"}}},
      {"SavePath \n", {{1, "spaces around SavePath"}}},
      {"Path C:\\App\n", {{1, "missing \"=\" after Path"}}},
      {"Title==Setup\n", {{1, "doubled \"=\": the value of Title starts with \"=\""}}},
      {"Path= App\n", {{1, "spaces after \"=\""}}},
      {"Path\nDelete=\nTitle\n",
       {{1, "Path without \"=\" and a value"}, {2, "Delete without a value"}, {3, "Title without"}}},
      {"Silent=yes\nSilent=10\nSilent=7\n",
       {{1, "\"yes\" is read as Silent=2"}, {2, "Silent=10 is read as Silent=1"}}},
      {"Overwrite=x\nOverwrite=12\nOverwrite=3\n",
       {{1, "\"x\" changes nothing"}, {2, "Overwrite=12 is read as Overwrite=1"}, {3, "\"3\" changes nothing"}}},
      {"Shortcut=D\nShortcut=,prog.exe\nShortcut=Q,prog.exe\nShortcut=Startup,prog.exe\nShortcut=Dsk,prog.exe\n"
       "Shortcut=D,prog.exe,,,,,extra\n",
       {{1, "Shortcut without a file"},
        {2, "Shortcut without a location"},
        {3, "unknown Shortcut location \"Q\": the desktop is used"},
        {4, "\"Startup\" is read by its first letter as the Start menu"},
        {5, "\"Dsk\" is read by its first letter as the desktop"},
        {6, "more than six fields"}}},
      {"Setup=install.exe /s\nPresetup=\"pre setup.exe\" -q\nShortcut=P,tool.exe,Tools\nShortcut=D,\"bin\\run.exe\" -x\n",
       {{1, "Setup runs \"install.exe\", which is not in the archive"},
        {2, "Presetup runs \"pre setup.exe\""},
        {3, "Shortcut points to \"tool.exe\", which is not in the archive"},
        {4, "Shortcut points to \"bin\\run.exe -x\""}}},
      {"Title=T\nTempMode\n", {{2, "TempMode without Setup"}}},
      {"Title=T\n{\nx\n}\n", {{2, "a \"{\" line outside a block"}, {4, "a \"}\" line that closes no block"}}},
      {"Text=first\n{\nsecond\n}\n", {{2, "outside a block"}, {4, "closes no block"}}},
      {"License=Terms\n{\nText one\nPath=App\n", {{1, "the block of License has no \"}\" line"}}},
      {"Text\nSome words\nPath=App\n", {{1, "the block of Text has no \"}\" line"}}},
      {std::string("Title=A\0Path = x\n", 17), {}},  // the installer reads no further than a zero
  };
  // Built once and shared by every case.
  ArchiveNames names = example_names();
  for (const Case& c : cases) {
    std::vector<ScriptWarning> got = check_script(c.script, &names);
    // ASSERT stops the test when the counts differ, so the index loop below never reads past
    // either vector.
    ASSERT_EQ(got.size(), c.warnings.size()) << c.script << "\n" << describe(got);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].line, c.warnings[i].line) << c.script << "\n" << describe(got);
      EXPECT_NE(got[i].text.find(c.warnings[i].text), std::string::npos) << c.script << "\n" << describe(got);
    }
  }
}

TEST(ScriptCheck, LinesAreCountedAsTheInstallerCountsThem) {
  // CR LF and LF each end one line; a script without a final line end has its last line
  // all the same.
  std::vector<ScriptWarning> got = check_script("Title=A\r\nTitle=B\nTitel=D", nullptr);
  ASSERT_EQ(got.size(), 1u) << describe(got);
  EXPECT_EQ(got[0].line, 3);
  // A CR alone ends a line too, but takes the next character with it: "Silent" is read as
  // "ilent".
  got = check_script("Title=A\rSilent\r\n", nullptr);
  ASSERT_EQ(got.size(), 2u) << describe(got);
  // The lone-CR warning belongs to the line the CR ends.
  EXPECT_EQ(got[0].line, 1);
  EXPECT_NE(got[0].text.find("ends in a CR without LF"), std::string::npos);
  EXPECT_EQ(got[1].line, 2);
  EXPECT_NE(got[1].text.find("unknown command \"ilent\""), std::string::npos);
}

TEST(ScriptCheck, TargetsAreCheckedOnlyWhenTheyCanBe) {
  // Without the archive's names nothing is looked up; variables, absolute names and
  // names that leave the destination are not the archive's to hold.
  EXPECT_TRUE(check_script("Setup=missing.exe\nShortcut=D,missing.exe\n", nullptr).empty());
  ArchiveNames names = example_names();
  // The first five lines point outside the archive: an environment variable, a drive path, a UNC
  // path, a parent-folder escape and a variable in a Shortcut. The other six name things
  // example_names holds in another spelling: a leading .\, other letter case, no extension, a
  // switch joined without a space, a forward slash, and the folder docs.
  const char* outside =
      "Setup=%WINDIR%\\notepad.exe readme.txt\n"
      "Setup=C:\\Tools\\run.exe\n"
      "Setup=\\\\server\\share\\run.exe\n"
      "Presetup=..\\other.exe\n"
      "Shortcut=D,%ProgramFiles%\\App\\app.exe\n"
      "Setup=.\\setup.exe\n"
      "Setup=SETUP.EXE\n"
      "Presetup=setup\n"
      "Setup=setup.exe/s\n"
      "Shortcut=S,bin/tool.exe\n"
      "Shortcut=T,docs\n";
  std::vector<ScriptWarning> got = check_script(outside, &names);
  EXPECT_TRUE(got.empty()) << describe(got);
}

// The edge cases of the installer's own rules, written as an author would: none of them is
// a mistake.
TEST(ScriptCheck, ExampleScriptsPassWithoutWarnings) {
  // These are forms the checker must accept: a block closed by "}" with no "{", an empty line
  // before "{", "Licence" inside a value, quoted names with spaces, Desktop spelled out, and a
  // Shortcut with all six fields.
  const char* script =
      "Title=Example setup\r\n"
      "Text=first\r\n"
      "Text\r\n"
      "{\r\n"
      "<b>Welcome</b>, this installs the example.\r\n"
      "Silent=1\r\n"
      "}\r\n"
      "Text\r\n"
      "a block without braces\r\n"
      "}\r\n"
      "Text\r\n"
      "\r\n"
      "{\r\n"
      "}\r\n"
      "License=Licence terms\r\n"
      "{\r\n"
      "Use it as you like.\r\n"
      "}\r\n"
      "Silent\r\n"
      "Silent=0\r\n"
      "Overwrite\r\n"
      "Overwrite=2\r\n"
      "Path=.\\sub\r\n"
      "Path=\\dir\r\n"
      "Path=D:\\dir\r\n"
      "Path=App\r\n"
      "Path=\"My Folder\"\r\n"
      "SavePath\r\n"
      "TempMode\r\n"
      "TempMode=Install now?@Setup\r\n"
      "TempMode=\"Install now, or later?\",Setup\r\n"
      "Delete=*.*\r\n"
      "ExtSign=anything\r\n"
      "Setup=setup.exe /silent\r\n"
      "Setup=readme.txt\r\n"
      "Setup=driver.inf\r\n"
      "Setup=\"my setup.exe\" /q\r\n"
      "Presetup=setup.exe\r\n"
      "Shortcut=D,prog.exe,,Program,My Program\r\n"
      "Shortcut=P,prog.exe -x,Tools\r\n"
      "Shortcut=Desktop,docs\\manual.html,,Manual,Manual,prog.exe\r\n"
      "; a remark\r\n"
      "Any other line is a remark, even one with spaces.\r\n";
  ArchiveNames names = example_names();
  std::vector<ScriptWarning> got = check_script(script, &names);
  EXPECT_TRUE(got.empty()) << describe(got);
}

// Adds nothing to AuthoringTest; each test runs `qel` inside a fresh current folder.
class ScriptCheckCommand : public AuthoringTest {};

TEST_F(ScriptCheckCommand, StrictStopsTheArchiveAndCheckScriptGivesTheExitCode) {
  // Names relative to the current folder (the test's) are stored as they are given.
  write_text(path("setup.exe"), "MZ");
  write_text(path("good.txt"), "Title=Good\nSetup=setup.exe\n");
  write_text(path("bad.txt"), "Title=Bad\nSetup=install.exe\n");
  // Without --strict the archive is written and the problem reported.
  EXPECT_EQ(qel({"a", "-z", path("bad.txt"), path("warned.qel"), "setup.exe"}), 0);
  EXPECT_TRUE(std::filesystem::exists(path("warned.qel")));
  // With --strict the same warning gives exit code 2, and no archive file is left.
  EXPECT_EQ(qel({"a", "--strict", "-z", path("bad.txt"), path("strict.qel"), "setup.exe"}), 2);
  EXPECT_FALSE(std::filesystem::exists(path("strict.qel")));
  EXPECT_EQ(qel({"a", "--strict", "-z", path("good.txt"), path("good.qel"), "setup.exe"}), 0);

  // As the cases show: 0 when there is nothing to report, 1 for warnings, 2 under --strict, 6 for
  // a missing script file, and 7 when no script is named.
  EXPECT_EQ(qel({"check-script", path("good.txt")}), 0);
  EXPECT_EQ(qel({"check-script", path("good.txt"), path("good.qel")}), 0);
  EXPECT_EQ(qel({"check-script", path("bad.txt")}), 0) << "no archive: the target is not looked up";
  // good.qel holds setup.exe but not install.exe, so bad.txt's Setup target is looked up and
  // warned about.
  EXPECT_EQ(qel({"check-script", path("bad.txt"), path("good.qel")}), 1);
  EXPECT_EQ(qel({"check-script", "--strict", path("bad.txt"), path("good.qel")}), 2);
  EXPECT_EQ(qel({"check-script", path("missing.txt")}), 6);
  EXPECT_EQ(qel({"check-script"}), 7);
}

TEST_F(ScriptCheckCommand, WarningsNameTheFileAndLine) {
  write_text(path("script.txt"), "Title=T\nPath = App\n");
  write_text(path("f.txt"), "x");
  testing::internal::CaptureStderr();
  int code = qel({"check-script", path("script.txt")});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find(path("script.txt") + ":2: warning: spaces around \"=\""), std::string::npos) << err;
  testing::internal::CaptureStderr();
  // --strict prints the same finding as an error and returns 2 instead of 1.
  code = qel({"check-script", "--strict", path("script.txt")});
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find(":2: error: "), std::string::npos) << err;
}

TEST_F(ScriptCheckCommand, ListCommentPrintsTheScriptAsWritten) {
  write_text(path("f.txt"), "x");
  struct Case {
    const char* name;
    std::string file;   // the script file's bytes
    std::string shown;  // what qel l -c prints
  };
  // UTF-8 text outside ASCII must come back byte for byte.
  const std::string utf8 = "Title=Ünïcødé 名前\r\nPath=App\r\n";
  // UTF-16 little-endian with its byte order mark, built by following each ASCII byte with a zero
  // byte; the listing shows the same text as plain bytes.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("Title=A\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  // The UTF-8 mark is dropped and a missing final line end gets an LF; otherwise the script is
  // shown unchanged.
  const std::vector<Case> cases = {
      {"ascii", "Title=Plain\nPath=App\n", "Title=Plain\nPath=App\n"},
      {"utf8", utf8, utf8},
      {"utf8 with its mark", "\xEF\xBB\xBF" + utf8, utf8},
      {"utf16", utf16, "Title=A\r\n"},
      {"no final line end", "Title=X", "Title=X\n"},
  };
  for (const Case& c : cases) {
    write_text(path("script.txt"), c.file);
    ASSERT_EQ(qel({"a", "-z", path("script.txt"), path("c.qel"), path("f.txt")}), 0) << c.name;
    testing::internal::CaptureStdout();
    int code = qel({"l", "-c", path("c.qel")});
    std::string out = testing::internal::GetCapturedStdout();
    std::string shown = c.shown;
#ifdef _WIN32
    // The capture reads its file back in text mode, which drops every CR; the Wine test of
    // the end-to-end suite compares the bytes.
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
#endif
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(out, shown) << c.name;
  }
  // No comment: nothing.
  ASSERT_EQ(qel({"a", path("n.qel"), path("f.txt")}), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel({"l", "-c", path("n.qel")}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace authoring
