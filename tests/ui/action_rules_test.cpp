// The rules of the after-extraction actions that both installers share: the command tail,
// where a Setup or Presetup file name ends, the ".inf" verb, the argument split of a
// program started without a shell, the pauses, a Shortcut's target and arguments and its
// name, and the name of a remembered destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/double_byte_ansi.h"
#include "platform/os/os.h"
#include "platform/platform_scopes.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "support/test_env.h"
#include "ui/action_rules.h"
#include "ui/after_actions.h"

namespace fs = std::filesystem;

namespace {

// The current folder for the lifetime of the scope.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path) : old_(fs::current_path()) { fs::current_path(fs::u8path(path)); }
  ~CurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A command as the script gives it, with a tail, split as run_program does.
struct Split {
  std::string file, parameters;
  bool install;
};
Split split(const std::string& value, const std::string& tail) {
  char command[kProgramCommandSize];
  copy_text_truncated(command, value.c_str(), sizeof command);
  append_command_tail(command, sizeof command, tail.c_str());
  ProgramCommand parts;
  split_program_command(command, &parts);
  return {parts.file, parts.parameters, parts.install_verb};
}

TEST(ActionRules, CommandTailAndFileNameEnd) {
  struct Case {
    const char* value;
    const char* tail;
    const char* file;
    const char* parameters;
    bool install;
  } cases[] = {
      // The installer started as "archive.exe /s": its tail is " /s".
      {"setup.exe /silent", " /s", "setup.exe", "/silent /s", false},
      {"setup.exe", " /s", "setup.exe", "/s", false},
      {"setup.exe", "/s", "setup.exe", "/s", false},  // a tail that starts with the slash
      {"setup.exe -q", "", "setup.exe", "-q", false},
      {"setup.exe", "", "setup.exe", "", false},
      // The text after the closing quote is the parameters, as it stands.
      {"\"my setup.exe\" /a /b", "", "my setup.exe", " /a /b", false},
      {"\"my setup.exe\"", " x", "my setup.exe", " x", false},
      {"\"C:\\Program Files\\x y\\go.exe\" -p \"q r\"", "", "C:\\Program Files\\x y\\go.exe", " -p \"q r\"", false},
      {"\"unclosed name", "", "unclosed name", "", false},
      {"driver.inf", "", "driver.inf", "", true},
      {"DRIVER.INF DefaultInstall", "", "DRIVER.INF", "DefaultInstall", true},
      {"info.txt", "", "info.txt", "", false},
      // Left open: a "/" right after the name does not end it.
      {"setup.exe/s", "", "setup.exe/s", "", false},
  };
  for (const Case& c : cases) {
    Split got = split(c.value, c.tail);
    EXPECT_EQ(got.file, c.file) << c.value;
    EXPECT_EQ(got.parameters, c.parameters) << c.value;
    EXPECT_EQ(got.install, c.install) << c.value;
  }
}

TEST(ActionRules, LongTailIsCutNotWrittenPastTheCommand) {
  std::string value(kScriptLineSize - 1, 'a');
  std::string tail = " " + std::string(kMaxName - 2, 'b');
  char command[kProgramCommandSize + 1];
  command[kProgramCommandSize] = 'X';
  copy_text_truncated(command, value.c_str(), kProgramCommandSize);
  append_command_tail(command, kProgramCommandSize, tail.c_str());
  EXPECT_EQ(std::string(command), value + tail);
  EXPECT_EQ(command[kProgramCommandSize], 'X');
  // A buffer too small for the tail keeps what fits and stays terminated.
  char small[8] = "abc";
  append_command_tail(small, sizeof small, "/defgh");
  EXPECT_EQ(std::string(small), "abc /de");
}

std::vector<std::string> arguments(const char* text) {
  std::vector<std::string> out;
  char argument[64];
  for (const char* cursor = text; (cursor = next_argument(cursor, argument, sizeof argument)) != nullptr;)
    out.push_back(argument);
  return out;
}

TEST(ActionRules, ArgumentsOfAProgramStartedWithoutAShell) {
  using V = std::vector<std::string>;
  EXPECT_EQ(arguments("/silent /s"), (V{"/silent", "/s"}));
  EXPECT_EQ(arguments("  -x\t \"a b\"  "), (V{"-x", "a b"}));
  EXPECT_EQ(arguments("pre\"fix suf\"fix"), (V{"prefix suffix"}));
  EXPECT_EQ(arguments("\"\" x"), (V{"", "x"}));
  EXPECT_EQ(arguments("say \\\"hi\\\""), (V{"say", "\"hi\""}));
  EXPECT_EQ(arguments("C:\\dir\\ back\\slash"), (V{"C:\\dir\\", "back\\slash"}));
  // Shell characters are plain text: no shell reads the arguments.
  EXPECT_EQ(arguments("$HOME;rm `x` | y"), (V{"$HOME;rm", "`x`", "|", "y"}));
  EXPECT_EQ(arguments(""), V{});
  EXPECT_EQ(arguments("   "), V{});
  EXPECT_EQ(arguments("\"unclosed arg"), (V{"unclosed arg"}));
  // An argument longer than the buffer is cut; the next one starts in the right place.
  EXPECT_EQ(arguments((std::string(100, 'z') + " next").c_str()), (V{std::string(63, 'z'), "next"}));
  char out[8] = "junk";
  EXPECT_EQ(next_argument(nullptr, out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), "");
}

TEST(ActionRules, PausesAfterAProgram) {
  EXPECT_EQ(program_pause_ms(true, false, false), 0u);
  EXPECT_EQ(program_pause_ms(true, true, true), 0u);
  EXPECT_EQ(program_pause_ms(false, false, false), 1000u);
  EXPECT_EQ(program_pause_ms(false, false, true), 7000u);
  EXPECT_EQ(program_pause_ms(false, true, false), 200u);
  EXPECT_EQ(program_pause_ms(false, true, true), 200u);
}

class ActionFiles : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::u8path(dir_ / "bin"));
    write_file_bytes(dir_ / "prog.exe", "MZ");
    write_file_bytes(dir_ / "setup.exe", "MZ");
    write_file_bytes(dir_ / "my prog.exe", "MZ");
    write_file_bytes(dir_ / "bin/tool", "x");
  }
  std::string full(const std::string& name) { return engine_path(dir_ / name); }
  TempDir dir_;
};

TEST_F(ActionFiles, PresetupMissingUnlessTheFileOrItsExeExists) {
  CurrentFolder in(dir_.path());
  EXPECT_FALSE(presetup_missing("prog.exe"));
  EXPECT_FALSE(presetup_missing("setup"));  // setup.exe exists
  EXPECT_TRUE(presetup_missing("missing.exe"));
  EXPECT_TRUE(presetup_missing("missing"));
  EXPECT_FALSE(presetup_missing(full("prog.exe").c_str()));
}

// A Shortcut command's fields, as the script passes hand them over.
ShortcutRequest shortcut(std::vector<std::string> values) {
  static char fields[6][kScriptLineSize];
  values.resize(6);
  for (int i = 0; i < 6; i++) copy_text_truncated(fields[i], values[i].c_str(), kScriptLineSize);
  ShortcutRequest request;
  resolve_shortcut(fields, &request);
  return request;
}

TEST_F(ActionFiles, ShortcutLocationTargetArgumentsAndName) {
  CurrentFolder in(dir_.path());
  struct Case {
    std::vector<std::string> fields;
    int folder;
    std::string target, arguments, name;
  } cases[] = {
      // The two shortcuts the installer's script reference lists.
      {{"D", "prog.exe", "", "Program", "My Program"}, kFolderDesktopDirectory, "prog.exe", "", "My Program"},
      {{"P", "prog.exe -x", "Tools"}, kFolderPrograms, "prog.exe", "-x", "prog.exe -x"},
      {{"p", "prog.exe   -a -b"}, kFolderPrograms, "prog.exe", "-a -b", "prog.exe   -a -b"},
      {{"Start", "prog.exe/s"}, kFolderStartMenu, "prog.exe", "/s", "s"},
      {{"t", "setup.exe"}, kFolderStartup, "setup.exe", "", "setup.exe"},
      {{"x", "my prog.exe --go far"}, kFolderDesktopDirectory, "my prog.exe", "--go far", "my prog.exe --go far"},
      {{"", "nothing.exe -x"}, kFolderDesktopDirectory, "nothing.exe -x", "", "nothing.exe -x"},
      // Quoted: the target ends at its quote; the name is the target's (left open).
      {{"D", "\"my prog.exe\" -v \"q\""}, kFolderDesktopDirectory, "my prog.exe", " -v \"q\"", "my prog.exe"},
      {{"D", "\"unclosed prog"}, kFolderDesktopDirectory, "unclosed prog", "", "unclosed prog"},
      {{"D", "prog.exe", "", "", "sub\\Named.lnk"}, kFolderDesktopDirectory, "prog.exe", "", "Named.lnk"},
  };
  for (const Case& c : cases) {
    ShortcutRequest got = shortcut(c.fields);
    EXPECT_EQ(got.folder_id, c.folder) << c.fields[1];
    EXPECT_EQ(std::string(got.target), full(c.target)) << c.fields[1];
    EXPECT_EQ(std::string(got.arguments), c.arguments) << c.fields[1];
    EXPECT_EQ(std::string(got.name), c.name) << c.fields[1];
    EXPECT_EQ(std::string(got.icon), "") << c.fields[1];
  }
  ShortcutRequest with_icon = shortcut({"D", "bin\\tool -q", "", "", "", "icons\\app.ico"});
  EXPECT_EQ(std::string(with_icon.target), full("bin\\tool"));
  EXPECT_EQ(std::string(with_icon.arguments), "-q");
  EXPECT_EQ(std::string(with_icon.icon), full("icons\\app.ico"));
}

TEST(ActionRules, SavedPathValueName) {
  char name[kMaxName];
  saved_path_value_name("C:\\Program Files\\App", name);
  EXPECT_EQ(std::string(name), "C%%Program Files%App");
  saved_path_value_name("/opt/app: new", name);
  EXPECT_EQ(std::string(name), "%opt%app% new");
  saved_path_value_name("App", name);
  EXPECT_EQ(std::string(name), "App");
}

TEST(ActionRules, SavedPathValueNameKeepsDoubleByteCharacters) {
  DoubleByteAnsi double_byte;
  SKIP_WITHOUT_DOUBLE_BYTE(double_byte);
  // 0x81 0x5C is one character whose trail byte is a backslash.
  char name[kMaxName];
  saved_path_value_name("D:\\\x81\x5C\\x", name);
  EXPECT_EQ(std::string(name), "D%%\x81\x5C%x");
}

}  // namespace
