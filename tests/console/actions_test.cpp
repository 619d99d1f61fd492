// The Linux installer's actions that need no started program: the file of remembered
// destinations (its text, and its replacement as a whole), and shortcuts as desktop
// entries in the XDG folders of a private home.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os/os.h"
#include "platform/platform_scopes.h"
#include "platform/runtime.h"
#include "support/scripted_frontend.h"
#include "support/test_env.h"
#include "ui/action_rules.h"
#include "ui/console/console_actions.h"
#include "ui/script_settings.h"

namespace fs = std::filesystem;

namespace {

std::string find(const char* text, const char* name) {
  char out[kMaxName];
  return saved_paths_find(text, name, out, sizeof out) ? out : "(none)";
}

std::string replaced(const char* text, const char* name, const char* folder) {
  char* out = saved_paths_replace(text, name, folder);
  std::string result = out;
  mem_free(out);
  return result;
}

const char kHeader[] =
    "# The folders that Qel installers last installed to: per proposed destination, its\n"
    "# remembered name, a tab and the folder.\n";

TEST(SavedPaths, TextFormat) {
  std::string one = replaced(nullptr, "App", "/home/u/chosen");
  EXPECT_EQ(one, std::string(kHeader) + "App\t/home/u/chosen\n");
  EXPECT_EQ(find(one.c_str(), "App"), "/home/u/chosen");
  EXPECT_EQ(find(one.c_str(), "app"), "(none)");  // names compare exactly
  EXPECT_EQ(find(one.c_str(), "Other"), "(none)");

  // Replacing keeps the other entries and drops the earlier one of the name.
  std::string two = replaced(one.c_str(), "%opt%x", "/opt/x");
  std::string three = replaced(two.c_str(), "App", "/srv/app");
  EXPECT_EQ(three, std::string(kHeader) + "%opt%x\t/opt/x\nApp\t/srv/app\n");
  EXPECT_EQ(find(three.c_str(), "App"), "/srv/app");
  EXPECT_EQ(find(three.c_str(), "%opt%x"), "/opt/x");

  // Tabs, line breaks and backslashes in names and folders survive the round trip.
  std::string odd = replaced(three.c_str(), "a\tb\\c", "/x\ny\\z\r");
  EXPECT_EQ(find(odd.c_str(), "a\tb\\c"), "/x\ny\\z\r");
  EXPECT_EQ(find(odd.c_str(), "App"), "/srv/app");
  EXPECT_NE(odd.find("a\\tb\\\\c\t/x\\ny\\\\z\\r\n"), std::string::npos) << odd;
}

TEST(SavedPaths, HandEditedAndDamagedTexts) {
  EXPECT_EQ(find("App\t/a\r\n", "App"), "/a");                  // line ends of another system
  EXPECT_EQ(find("App\t/a\nApp\t/b", "App"), "/b");             // the last entry counts
  EXPECT_EQ(find("# App\t/a\n", "App"), "(none)");              // a remark
  EXPECT_EQ(find("App /a\nApp\t\n", "App"), "(none)");           // no tab; an empty folder
  EXPECT_EQ(find("", "App"), "(none)");
  // A last line without its line end is kept as an entry of its own.
  std::string fixed = replaced("X\t/x", "App", "/a");
  EXPECT_EQ(fixed, std::string(kHeader) + "X\t/x\nApp\t/a\n");
  // Lines that are not entries are dropped on the next write.
  EXPECT_EQ(replaced("junk line\n# old remark\n", "App", "/a"), std::string(kHeader) + "App\t/a\n");
}

class ConsoleActions : public testing::Test {
 protected:
  void SetUp() override {
    reset_process_state();
    fs::create_directories(fs::u8path(dir_ / "home"));
  }
  void TearDown() override { reset_script_settings_for_tests(); }
  TempDir dir_;
};

TEST_F(ConsoleActions, ReplaceFileWritesAsideThenRenames) {
  std::string target = dir_ / "saved";
  std::string engine = engine_path(target);
  ASSERT_TRUE(replace_file(engine.c_str(), "first\n", 6));
  EXPECT_EQ(read_file_bytes(target), "first\n");
  // A file an interrupted run left aside is passed over, not reused.
  write_file_bytes(target + ".0.new", "stale");
  ASSERT_TRUE(replace_file(engine.c_str(), "second\n", 7));
  EXPECT_EQ(read_file_bytes(target), "second\n");
  EXPECT_EQ(read_file_bytes(target + ".0.new"), "stale");
  EXPECT_FALSE(fs::exists(fs::u8path(target + ".1.new")));
#ifndef _WIN32
  // A link in the file's place is replaced, and what it points to is left alone.
  write_file_bytes(dir_ / "elsewhere", "untouched");
  fs::remove(fs::u8path(target));
  fs::create_symlink(fs::u8path(dir_ / "elsewhere"), fs::u8path(target));
  ASSERT_TRUE(replace_file(engine.c_str(), "third\n", 6));
  EXPECT_FALSE(fs::is_symlink(fs::u8path(target)));
  EXPECT_EQ(read_file_bytes(target), "third\n");
  EXPECT_EQ(read_file_bytes(dir_ / "elsewhere"), "untouched");
#endif
  // A folder that does not exist: nothing is written, and nothing is left.
  EXPECT_FALSE(replace_file(engine_path(dir_ / "missing/saved").c_str(), "x", 1));
}

#ifndef _WIN32
// The XDG variables of a private home for the lifetime of the scope.
class XdgHome {
 public:
  explicit XdgHome(const std::string& home) {
    save("HOME", home);
    save("XDG_DATA_HOME", nullptr);
    save("XDG_CONFIG_HOME", nullptr);
  }
  ~XdgHome() {
    for (int i = count_ - 1; i >= 0; i--) {
      if (had_[i])
        setenv(names_[i], values_[i].c_str(), 1);
      else
        unsetenv(names_[i]);
    }
  }
  void save(const char* name, const std::string& value) { save(name, value.c_str()); }
  void save(const char* name, const char* value) {
    const char* old = getenv(name);
    names_[count_] = name;
    had_[count_] = old != nullptr;
    values_[count_] = old ? old : "";
    count_++;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  const char* names_[8];
  bool had_[8];
  std::string values_[8];
  int count_ = 0;
};

std::string native(const char* engine) {
  std::string s = engine;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

TEST_F(ConsoleActions, ShortcutFoldersFollowTheXdgVariables) {
  std::string home = dir_ / "home";
  XdgHome xdg(home);
  char folder[kMaxName];
  ASSERT_TRUE(shortcut_folder(kFolderPrograms, "Tools", folder));
  EXPECT_EQ(native(folder), home + "/.local/share/applications/Tools/");
  EXPECT_TRUE(fs::is_directory(home + "/.local/share/applications/Tools"));
  ASSERT_TRUE(shortcut_folder(kFolderStartMenu, "", folder));
  EXPECT_EQ(native(folder), home + "/.local/share/applications/");
  ASSERT_TRUE(shortcut_folder(kFolderStartup, "Ignored", folder));
  EXPECT_EQ(native(folder), home + "/.config/autostart/");
  ASSERT_TRUE(shortcut_folder(kFolderDesktopDirectory, "", folder));
  EXPECT_EQ(native(folder), home + "/Desktop/");

  xdg.save("XDG_DATA_HOME", dir_ / "data");
  xdg.save("XDG_CONFIG_HOME", dir_ / "config");
  fs::create_directories(fs::u8path(dir_ / "config"));
  write_file_bytes(dir_ / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  ASSERT_TRUE(shortcut_folder(kFolderPrograms, "", folder));
  EXPECT_EQ(native(folder), dir_ / "data/applications/");
  ASSERT_TRUE(shortcut_folder(kFolderStartup, "", folder));
  EXPECT_EQ(native(folder), dir_ / "config/autostart/");
  ASSERT_TRUE(shortcut_folder(kFolderDesktopDirectory, "Sub", folder));
  EXPECT_EQ(native(folder), home + "/Bureau/Sub/");
  // A relative XDG variable is ignored, as the standard asks.
  xdg.save("XDG_DATA_HOME", "relative/data");
  ASSERT_TRUE(shortcut_folder(kFolderPrograms, "", folder));
  EXPECT_EQ(native(folder), home + "/.local/share/applications/");
  // Without a home folder there is no place for a shortcut.
  xdg.save("HOME", nullptr);
  EXPECT_FALSE(shortcut_folder(kFolderDesktopDirectory, "", folder));
}

TEST_F(ConsoleActions, ShortcutWritesADesktopEntryAndTheRememberedPathRoundTrips) {
  std::string home = dir_ / "home";
  XdgHome xdg(home);
  fs::create_directories(fs::u8path(dir_ / "app"));
  fs::path old = fs::current_path();
  fs::current_path(fs::u8path(dir_ / "app"));
  write_file_bytes("prog", "#!/bin/sh\nexit 0\n");
  static char fields[6][kScriptLineSize] = {"D", "prog -x", "", "Program", "My Program.lnk", ""};
  console_make_shortcut(fields);
  std::string entry = home + "/Desktop/My Program.desktop";
  EXPECT_EQ(read_file_bytes(entry), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=My Program\n"
                                    "Comment=Program\nExec=" + dir_ / "app/prog" + " -x\nPath=" + dir_ / "app" + "\n");
  EXPECT_TRUE(os::is_executable_file(engine_path(entry).c_str()));
  EXPECT_TRUE(os::is_executable_file("prog"));  // a script extracted without its permission

  script_settings.save_path = true;
  copy_text_truncated(script_settings.script_path, "App", sizeof script_settings.script_path);
  fs::create_directories(fs::u8path(dir_ / "app/chosen"));
  fs::current_path(fs::u8path(dir_ / "app/chosen"));  // the destination, entered
  console_write_saved_path("chosen");
  char path[kMaxName] = "App";
  console_read_saved_path(path);
  EXPECT_EQ(native(path), dir_ / "app/chosen");
  char other[kMaxName] = "Other";
  console_read_saved_path(other);
  EXPECT_EQ(std::string(other), "Other");
  // Without SavePath nothing is read.
  script_settings.save_path = false;
  char unread[kMaxName] = "App";
  console_read_saved_path(unread);
  EXPECT_EQ(std::string(unread), "App");
  fs::current_path(old);
}
#endif

}  // namespace
