// Desktop entries for the Linux installer's shortcuts: the text, the quoting of the command
// and the escapes of values; and the desktop folder read from a user-dirs file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/desktop_entry.h"

namespace {

std::string entry_text(const char* name, const char* comment, std::vector<const char*> command, const char* folder,
                       const char* icon, size_t size = 4096) {
  command.push_back(nullptr);
  DesktopEntry entry = {name, comment, command.data(), folder, icon};
  std::string out(size, '\xEE');
  size_t length = build_desktop_entry(entry, &out[0], size);
  if (length == 0) return "(too long)";
  EXPECT_EQ(out[length], 0);
  return out.substr(0, length);
}

TEST(DesktopEntry, FieldsOfAShortcut) {
  EXPECT_EQ(entry_text("My Program", "Program", {"/opt/app/prog", "-x"}, "/opt/app", "/opt/app/app.png"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=My Program\n"
            "Comment=Program\n"
            "Exec=/opt/app/prog -x\n"
            "Path=/opt/app\n"
            "Icon=/opt/app/app.png\n");
  // Without comment, folder and icon those lines are left out.
  EXPECT_EQ(entry_text("prog", "", {"/p"}, "", ""),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=prog\nExec=/p\n");
}

// The Exec line alone.
std::string exec_line(std::vector<const char*> command) {
  std::string text = entry_text("n", "", command, "", "");
  size_t at = text.find("Exec=");
  return text.substr(at + 5, text.find('\n', at) - at - 5);
}

TEST(DesktopEntry, CommandQuotingAndFieldCodes) {
  struct Case {
    std::vector<const char*> command;
    const char* exec;
  } cases[] = {
      {{"/home/u/my app/prog", "a b"}, "\"/home/u/my app/prog\" \"a b\""},
      {{"/p", ""}, "/p \"\""},
      // Inside quotes the quote, the backtick, the dollar and the backslash get a
      // backslash; the value escape then doubles every backslash.
      {{"/p", "say \"hi\""}, "/p \"say \\\\\"hi\\\\\"\""},
      {{"/p", "$HOME"}, "/p \"\\\\$HOME\""},
      {{"/p", "`id`"}, "/p \"\\\\`id\\\\`\""},
      {{"/p", "C:\\dir"}, "/p \"C:\\\\\\\\dir\""},
      // Reserved characters quote an argument even without blanks.
      {{"/p", "a;b", "x|y", "~", "*.txt", "#1", "(x)", "a'b", "<in", "&"},
       "/p \"a;b\" \"x|y\" \"~\" \"*.txt\" \"#1\" \"(x)\" \"a'b\" \"<in\" \"&\""},
      // A percent sign is never a field code.
      {{"/p", "100%", "%f"}, "/p 100%% %%f"},
      {{"/my dir/p", "50% off"}, "\"/my dir/p\" \"50%% off\""},
      // Line breaks and tabs inside an argument stay inside it.
      {{"/p", "two\nlines", "a\tb"}, "/p \"two\\nlines\" \"a\\tb\""},
      {{"/plain/prog", "-x", "--name=v"}, "/plain/prog -x --name=v"},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_line(c.command), c.exec) << c.command[0];
}

TEST(DesktopEntry, ValuesCannotAddLines) {
  std::string text = entry_text("Evil\nExec=rm -rf ~", " lead\\ing", {"/p"}, "/a\rb", "i\tc\x01");
  EXPECT_NE(text.find("Name=Evil\\nExec=rm -rf ~\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Comment=\\slead\\\\ing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Path=/a\\rb\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Icon=i\\tc \n"), std::string::npos) << text;
  // Exactly one Exec line, the real one.
  EXPECT_EQ(text.find("\nExec="), text.rfind("\nExec=")) << text;
  EXPECT_NE(text.find("\nExec=/p\n"), std::string::npos) << text;
}

TEST(DesktopEntry, TooLongForTheBufferGivesNothing) {
  std::string long_arg(300, 'a');
  EXPECT_EQ(entry_text("n", "", {"/p", long_arg.c_str()}, "", "", 200), "(too long)");
  // Exactly fitting works; one byte less does not.
  std::string fits = entry_text("n", "", {"/p"}, "", "");
  EXPECT_EQ(entry_text("n", "", {"/p"}, "", "", fits.size() + 1), fits);
  EXPECT_EQ(entry_text("n", "", {"/p"}, "", "", fits.size()), "(too long)");
}

TEST(DesktopEntry, DesktopFolderFromUserDirs) {
  struct Case {
    const char* text;
    const char* folder;  // null: none found
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n  XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\r\n", "/home/u/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desk/\"", "/srv/desk"},
      {"XDG_DESKTOP_DIR=$HOME/plain\n", "/home/u/plain"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", nullptr},    // the home folder: no desktop of its own
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", nullptr},
      {"XDG_DESKTOP_DIR=\"relative/desk\"\n", nullptr},
      {"XDG_DESKTOP_DIR=\"$HOMEx/desk\"\n", nullptr},
      {"XDG_DESKTOP_DIR=\"\"\n", nullptr},
      {"XDG_DESKTOP_DIRX=\"/x\"\nNOT_XDG_DESKTOP_DIR=\"/y\"\n", nullptr},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/second\"\n", "/second"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[256] = "junk";
    bool found = desktop_folder_from_user_dirs(c.text, "/home/u", out, sizeof out);
    EXPECT_EQ(found, c.folder != nullptr) << c.text;
    EXPECT_EQ(std::string(out), c.folder ? c.folder : "") << c.text;
  }
  char small[8];
  EXPECT_FALSE(desktop_folder_from_user_dirs("XDG_DESKTOP_DIR=\"/a/long/folder\"", "/h", small, sizeof small));
}

}  // namespace
