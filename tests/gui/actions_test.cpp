// The installer's actions around the extraction, end to end under the Windows build: the
// Setup and Presetup programs (the recorder writes down its command line, working folder
// and "sfxname"), documents and ".inf" files through the shell's associations, shortcuts
// read back through the shell link object, the remembered destination in the registry,
// the Presetup wait that hides the start dialog, and the private TempMode folder.
#include <gtest/gtest.h>

#include "gui/driver.h"
#include "gui/installers.h"

#include <objbase.h>
#include <shlobj.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "resources/dialog_ids.h"

namespace gui {
namespace {

const char kStartTitle[] = "Vendra self-extracting archive";

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// An environment variable of this process (and so of the installers it starts) for the
// lifetime of the scope.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    char old[4096];
    DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
    had_ = length > 0 && length < sizeof old;
    if (had_) old_ = old;
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~EnvVar() { SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// One start of the recorder: its lines by key ("arg" collects every argument).
struct Record {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "(missing)" : it->second;
  }
};

std::vector<Record> read_records(const std::string& file) {
  std::vector<Record> records;
  Record current;
  std::string text = read_file(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line == "end") {
      records.push_back(current);
      current = Record();
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "arg")
      current.args.push_back(value);
    else
      current.values[key] = value;
  }
  return records;
}

// A file type whose verb starts the recorder with the verb's name and the file, in place
// of the system's own association, for the lifetime of the scope.
class Association {
 public:
  Association(const std::string& extension, const std::string& verb) : extension_(extension) {
    class_name_ = "QelTest" + extension;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      char old[256];
      DWORD size = sizeof old;
      if (RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
        had_old_ = true;
        old_class_ = std::string(old, size > 0 ? size - 1 : 0);
      }
      RegCloseKey(key);
    }
    set_default(extension, class_name_);
    set_default(class_name_ + "\\shell\\" + verb + "\\command", "\"" + settings().recorder + "\" " + verb + " \"%1\"");
  }
  ~Association() {
    if (had_old_)
      set_default(extension_, old_class_);
    else
      RegDeleteTreeA(HKEY_CLASSES_ROOT, extension_.c_str());
    RegDeleteTreeA(HKEY_CLASSES_ROOT, class_name_.c_str());
  }

 private:
  static void set_default(const std::string& key_name, const std::string& value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key_name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
  }
  std::string extension_, class_name_, old_class_;
  bool had_old_ = false;
};

// A shell link read back through the shell link object.
struct Link {
  bool loaded = false;
  std::string path, arguments, folder, description, icon;
  int icon_index = -1;
};

Link read_link(const std::string& file) {
  Link link;
  CoInitialize(nullptr);
  IShellLinkA* shell_link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&shell_link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      std::wstring wide(file.begin(), file.end());
      if (SUCCEEDED(persist->Load(wide.c_str(), STGM_READ))) {
        link.loaded = true;
        char text[MAX_PATH * 4];
        if (shell_link->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH) == S_OK) link.path = text;
        if (SUCCEEDED(shell_link->GetArguments(text, sizeof text))) link.arguments = text;
        if (SUCCEEDED(shell_link->GetWorkingDirectory(text, sizeof text))) link.folder = text;
        if (SUCCEEDED(shell_link->GetDescription(text, sizeof text))) link.description = text;
        int index = -1;
        if (SUCCEEDED(shell_link->GetIconLocation(text, sizeof text, &index))) {
          link.icon = text;
          link.icon_index = index;
        }
      }
      persist->Release();
    }
    shell_link->Release();
  }
  CoUninitialize();
  return link;
}

std::string special_folder(int id) {
  char path[MAX_PATH] = "";
  SHGetSpecialFolderPathA(nullptr, path, id, FALSE);
  return path;
}

class Actions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(settings().stub.empty()) << "run with --stub=PATH";
    ASSERT_FALSE(settings().recorder.empty()) << "run with --recorder=PATH";
    recorder_bytes_ = read_file(settings().recorder);
    ASSERT_FALSE(recorder_bytes_.empty());
  }
  // Installs the items with `script`, started with `arguments` in the work folder.
  void start(const std::vector<Item>& items, const std::string& script, const std::string& arguments = "") {
    write_installer(setup_exe(), archive_of(items, script));
    ASSERT_TRUE(start_process(&process, setup_exe(), arguments, work.path()));
  }
  Item program(const std::string& name) { return {name, recorder_bytes_}; }
  std::string setup_exe() const { return installers / "setup.exe"; }
  std::string record_file() const { return records / "record.txt"; }
  // Waits until `count` records have been written (programs that are not waited for may
  // still run when the installer has ended).
  std::vector<Record> wait_records(size_t count) {
    std::vector<Record> got;
    wait_until([&] { return (got = read_records(record_file())).size() >= count; }, 20000);
    EXPECT_EQ(got.size(), count) << read_file(record_file());
    return got;
  }

  Folder installers;  // where the installer lies
  Folder work;        // the current folder of the installer: the destination
  Folder records;     // where the recorder writes
  EnvVar record_env{"QEL_RECORD", records / "record.txt"};
  Process process;
  std::string recorder_bytes_;
};

TEST_F(Actions, SetupGetsTheTailAndPresetupRunsBeforeTheExtraction) {
  EnvVar probe("QEL_RECORD_PROBE", "setup.exe");
  std::string presetup = settings().recorder;
  start({program("setup.exe"), {"data.txt", "data"}},
        "Presetup=" + presetup + " -p\r\nPresetup=missing.exe -q\r\nSetup=setup.exe /silent\r\n", "/s");
  EXPECT_EQ(process.wait_exit(), 0);
  std::vector<Record> got = wait_records(2);
  ASSERT_EQ(got.size(), 2u);
  // The Presetup program: before the extraction (setup.exe is not there yet), the missing
  // one skipped without a word.
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"-p", "/s"}));
  EXPECT_EQ(got[0]["cwd"], work.path());
  EXPECT_EQ(got[0]["sfxname"], setup_exe());
  EXPECT_EQ(got[0]["probe"], "no");
  // The Setup program, by its full path, with the installer's own tail after its parameters.
  EXPECT_EQ(got[1]["program"], work / "setup.exe");
  EXPECT_EQ(got[1].args, (std::vector<std::string>{"/silent", "/s"}));
  EXPECT_EQ(got[1]["cwd"], work.path());
  EXPECT_EQ(got[1]["sfxname"], setup_exe());
  EXPECT_EQ(got[1]["probe"], "yes");
  EXPECT_EQ(read_file(work / "data.txt"), "data");
}

TEST_F(Actions, QuotedFileNameWithSpacesAndParameters) {
  start({program("my setup.exe")}, "Silent=1\r\nSetup=\"my setup.exe\" -x \"a b\"\r\n");
  EXPECT_EQ(process.wait_exit(), 0);
  std::vector<Record> got = wait_records(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["program"], work / "my setup.exe");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"-x", "a b"}));
}

TEST_F(Actions, DocumentOpensAndInfUsesTheInstallVerb) {
  Association text(".txt", "open");
  Association inf(".inf", "Install");
  start({{"readme.txt", "Read me"}, {"driver.inf", "[Version]\r\n"}},
        "Silent=1\r\nSetup=readme.txt\r\nSetup=driver.inf\r\n");
  EXPECT_EQ(process.wait_exit(), 0);
  std::vector<Record> got = wait_records(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"open", work / "readme.txt"}));
  EXPECT_EQ(got[1].args, (std::vector<std::string>{"Install", work / "driver.inf"}));
  EXPECT_EQ(got[1]["sfxname"], setup_exe());
}

// The user's desktop folder moved to a folder of the test for the lifetime of the scope:
// Wine's own desktop folder is the home folder of the user running the tests.
class DesktopFolder {
 public:
  explicit DesktopFolder(const std::string& folder) {
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) return;
    char old[MAX_PATH];
    DWORD size = sizeof old;
    had_ = RegQueryValueExA(key_, "Desktop", nullptr, &type_, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    if (had_) old_ = std::string(old, size > 0 ? size - 1 : 0);
    RegSetValueExA(key_, "Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
  }
  ~DesktopFolder() {
    if (!key_) return;
    if (had_)
      RegSetValueExA(key_, "Desktop", 0, type_, reinterpret_cast<const BYTE*>(old_.c_str()),
                     static_cast<DWORD>(old_.size() + 1));
    else
      RegDeleteValueA(key_, "Desktop");
    RegCloseKey(key_);
  }

 private:
  static constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_EXPAND_SZ;
  std::string old_;
};

TEST_F(Actions, ShortcutsReadBackThroughTheShellLinkObject) {
  Folder own_desktop;
  DesktopFolder moved(own_desktop.path());
  std::string programs = special_folder(CSIDL_PROGRAMS);
  std::string desktop = special_folder(CSIDL_DESKTOPDIRECTORY);
  EXPECT_EQ(desktop, own_desktop.path());
  ASSERT_FALSE(programs.empty());
  ASSERT_FALSE(desktop.empty());
  std::string tools_link = programs + "\\Tools\\prog.exe -x.lnk";
  std::string desktop_link = desktop + "\\My Program.lnk";
  DeleteFileA(tools_link.c_str());
  DeleteFileA(desktop_link.c_str());
  start({program("prog.exe"), {"app.ico", "icon"}},
        "Silent=1\r\nShortcut=P,prog.exe -x,Tools\r\nShortcut=D,prog.exe,,Program,My Program,app.ico\r\n");
  EXPECT_EQ(process.wait_exit(), 0);

  Link tools = read_link(tools_link);
  ASSERT_TRUE(tools.loaded) << tools_link;
  EXPECT_EQ(tools.path, work / "prog.exe");
  EXPECT_EQ(tools.arguments, "-x");
  EXPECT_EQ(tools.folder, work.path());
  EXPECT_EQ(tools.description, "");
  EXPECT_EQ(tools.icon, "");

  Link mine = read_link(desktop_link);
  ASSERT_TRUE(mine.loaded) << desktop_link;
  EXPECT_EQ(mine.path, work / "prog.exe");
  EXPECT_EQ(mine.arguments, "");
  EXPECT_EQ(mine.folder, work.path());
  EXPECT_EQ(mine.description, "Program");
  EXPECT_EQ(mine.icon, work / "app.ico");
  EXPECT_EQ(mine.icon_index, 0);

  DeleteFileA(tools_link.c_str());
  RemoveDirectoryA((programs + "\\Tools").c_str());
  DeleteFileA(desktop_link.c_str());
}

TEST_F(Actions, SavePathProposesTheFolderOfTheLastRun) {
  const char kScript[] = "Path=App\r\nSavePath\r\n";
  // The script's proposal: the Program Files folder followed by App.
  char program_files[MAX_PATH] = "";
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD size = sizeof program_files;
  RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(program_files), &size);
  RegCloseKey(key);
  std::string proposal = std::string(program_files) + "\\App";
  std::string value_name = proposal;
  for (char& c : value_name)
    if (c == ':' || c == '\\' || c == '/') c = '%';
  auto forget = [&] {
    HKEY saved;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vendra SFX", 0, KEY_SET_VALUE, &saved) == ERROR_SUCCESS) {
      RegDeleteValueA(saved, value_name.c_str());
      RegCloseKey(saved);
    }
  };
  forget();

  start({{"x.txt", "x"}}, kScript);
  HWND dialog = wait_window(process.pid, kStartTitle);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(item_text(dialog, IDC_START_DESTINATION), proposal);
  std::string chosen = work / "chosen";
  set_item_text(dialog, IDC_START_DESTINATION, chosen);
  press(dialog, IDOK);
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(chosen + "\\x.txt"), "x");

  Process second;
  ASSERT_TRUE(start_process(&second, setup_exe(), "", installers.path()));
  dialog = wait_window(second.pid, kStartTitle);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(item_text(dialog, IDC_START_DESTINATION), chosen);
  EXPECT_EQ(combo_items(dialog, IDC_START_DESTINATION), (std::vector<std::string>{proposal, chosen}));
  screenshot(dialog, "startdlg-savepath");
  press(dialog, IDCANCEL);
  EXPECT_EQ(second.wait_exit(), 255);
  forget();
}

TEST_F(Actions, PresetupHidesTheStartDialogAndDropsItsMessages) {
  std::string release = records / "release";
  EnvVar wait("QEL_RECORD_WAIT", release);
  write_file(work / "x.txt", "old");
  start({{"x.txt", "new"}}, "Presetup=" + settings().recorder + "\r\n");
  HWND dialog = wait_window(process.pid, kStartTitle);
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDOK);
  ASSERT_EQ(wait_records(1).size(), 1u);
  EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(dialog); }, 5000)) << "the dialog stays visible";
  // A Cancel that arrives while the program runs is dropped with the other messages. The
  // wait removes them one each 100 ms, after up to 2 s for the program to become ready:
  // time for those queued before it.
  press(dialog, IDCANCEL);
  Sleep(6000);
  write_file(release, "");
  // The dialog is back, and the run goes on to the replace question.
  HWND replace = wait_window(process.pid, "Confirm file replace");
  ASSERT_NE(replace, nullptr);
  EXPECT_TRUE(IsWindowVisible(dialog));
  press(replace, IDC_REPLACE_YES);
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(work / "x.txt"), "new");
}

// The temporary folder that the installer's TempMode sees: a folder of the test.
class TempModeActions : public Actions {
 protected:
  Folder temp;
};

TEST_F(TempModeActions, PrivateNewFolderPassingOverPlantedNamesRemovedAfterSetup) {
  EnvVar tmp("TMP", temp.path());
  EnvVar tmp2("TEMP", temp.path());
  std::string release = records / "release";
  EnvVar wait("QEL_RECORD_WAIT", release);
  CreateDirectoryA((temp / "QelSFX0").c_str(), nullptr);
  write_file(temp / "QelSFX1", "planted");
  start({program("setup.exe"), {"data.txt", "data"}}, "TempMode\r\nSetup=setup.exe\r\n", "/s");
  std::vector<Record> got = wait_records(1);
  ASSERT_EQ(got.size(), 1u);
  std::string folder = temp / "QelSFX2";
  EXPECT_EQ(got[0]["cwd"], folder);
  EXPECT_EQ(read_file(folder + "\\data.txt"), "data");

  // While Setup runs: the folder's access list grants this user (and, under Wine, which
  // shows the folder's Unix permissions as an access list, the system) and nobody else,
  // passed on to what is inside; on Windows it is a protected list of one entry, which
  // takes nothing from the temporary folder's own list.
  char descriptor[4096];
  DWORD needed = 0;
  ASSERT_TRUE(GetFileSecurityA(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  BOOL present = FALSE, defaulted = FALSE;
  ACL* acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  HANDLE token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char user_bytes[256];
  DWORD user_size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user_bytes, sizeof user_bytes, &user_size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(user_bytes)->User.Sid;
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
  bool user_entry = false;
  for (int i = 0; i < acl->AceCount; i++) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    char* sid_text = nullptr;
    ConvertSidToStringSidA(&ace->SidStart, &sid_text);
    std::string sid = sid_text ? sid_text : "?";
    LocalFree(sid_text);
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << sid;
    bool is_user = EqualSid(user, &ace->SidStart) != FALSE;
    EXPECT_TRUE(is_user || (running_under_wine() && EqualSid(system, &ace->SidStart))) << "access for " << sid;
    if (is_user) {
      user_entry = true;
      EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
  }
  LocalFree(system);
  EXPECT_TRUE(user_entry);
  if (!running_under_wine()) {
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    EXPECT_EQ(acl->AceCount, 1);
  }

  write_file(release, "");
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_FALSE(file_exists(folder)) << "the TempMode folder is still there after Setup";
  EXPECT_EQ(read_file(temp / "QelSFX1"), "planted");
  EXPECT_TRUE(file_exists(temp / "QelSFX0"));
  EXPECT_FALSE(file_exists(work / "data.txt"));
}

TEST_F(TempModeActions, DeclinedLeavesNothingAndRemovesNothing) {
  EnvVar tmp("TMP", temp.path());
  EnvVar tmp2("TEMP", temp.path());
  CreateDirectoryA((temp / "QelSFX0").c_str(), nullptr);
  write_file(temp / "QelSFX0\\someone.txt", "theirs");
  start({{"x.txt", "x"}}, "TempMode=Go?@Setup\r\n");
  HWND box = wait_window(process.pid, "Setup");
  ASSERT_NE(box, nullptr);
  press(box, IDNO);
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_EQ(read_file(temp / "QelSFX0\\someone.txt"), "theirs");
  EXPECT_FALSE(file_exists(temp / "QelSFX1"));
}

}  // namespace
}  // namespace gui
