// The main of the GUI tests (Windows only): GoogleTest, with the stub and the pictures
// folder from the command line:
//   test_gui --stub=PATH --recorder=PATH --shots=HOST-FOLDER --shot-script=HOST-SCRIPT
//            --planted-dll=PATH --dll-probe=PATH
// Host paths (Wine's view of the Linux file system) start with a slash.
#include <gtest/gtest.h>

#include <string>

#include "app/errors.h"
#include "app/run_state.h"
#include "gui/driver.h"
#include "platform/text.h"
#include "ui/prompts.h"
#include "ui/script_settings.h"

namespace {

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine shows a host path through drive Z:.
std::string program_path(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

// Windows without a window manager: Wine draws their frames and captions itself, so the
// pictures show the dialogs as the user sees them. Each Wine process reads the setting as
// it starts; true when it had to be changed (this process then still runs without it).
bool let_wine_draw_window_frames() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  char value[8] = "";
  DWORD size = sizeof value;
  bool already = RegQueryValueExA(key, "Managed", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
                     ERROR_SUCCESS &&
                 lstrcmpiA(value, "N") == 0;
  if (!already) RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
  RegCloseKey(key);
  return !already;
}

// Runs this program once more with the same command line; its exit code.
int run_again() {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::string line = GetCommandLineA();
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return 1;
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}

class ResetEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    reset_run_state_for_tests();
    reset_errors_for_tests();
    reset_script_settings_for_tests();
    wipe_password_cache();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gui::Settings& s = gui::settings();
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&](const char* name) {
      std::string prefix = std::string(name) + "=";
      return arg.compare(0, prefix.size(), prefix) == 0 ? arg.substr(prefix.size()) : std::string();
    };
    if (!value("--stub").empty()) s.stub = program_path(value("--stub"));
    if (!value("--recorder").empty()) s.recorder = program_path(value("--recorder"));
    if (!value("--shots").empty()) s.shots_dir = value("--shots");
    if (!value("--shot-script").empty()) s.shot_script = value("--shot-script");
    if (!value("--planted-dll").empty()) s.planted_dll = program_path(value("--planted-dll"));
    if (!value("--dll-probe").empty()) s.dll_probe = program_path(value("--dll-probe"));
  }
  if (running_under_wine() && !s.shots_dir.empty() && !s.shot_script.empty()) {
    s.shots_dir_win = program_path(s.shots_dir);
    CreateDirectoryA(s.shots_dir_win.c_str(), nullptr);
    // The dialogs of this process are pictured too: with the setting just made, start over.
    if (let_wine_draw_window_frames()) return run_again();
  } else {
    s.shots_dir.clear();
  }
  build_dbcs_table();
  testing::UnitTest::GetInstance()->listeners().Append(new ResetEachTest);
  return RUN_ALL_TESTS();
}
