/*
 * Drives an installer's windows from outside its process. start_process launches the program and
 * fills a Process, whose handle wait_exit and the destructor use to collect or force its exit.
 * find_window and wait_window locate a visible top-level window of that process by its exact
 * title. The other helpers read and set control text, post clicks and keys, and take screenshots
 * under Wine. settings() holds the options that every helper reads, and Folder provides a fresh
 * temporary directory that is removed with its contents when it goes out of scope.
 */
#include "gui/driver.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace gui {

// A function-local static, built on the first call, so every caller shares the same object.
Settings& settings() {
  static Settings s;
  return s;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    // The condition is tested before the clock, so a timeout of 0 still checks once. The unsigned
    // difference stays correct when the tick count wraps around. The condition is polled every 20
    // ms.
    if (GetTickCount() - start > static_cast<DWORD>(timeout_ms)) return false;
    Sleep(20);
  }
}

namespace {
struct FindRequest {
  DWORD pid;
  const char* title;
  HWND found;
};

// Returning FALSE stops EnumWindows at the first visible window of that process whose title
// matches exactly. Windows of other processes, and hidden windows, are passed over.
BOOL CALLBACK match_window(HWND window, LPARAM param) {
  auto* request = reinterpret_cast<FindRequest*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != request->pid || !IsWindowVisible(window)) return TRUE;
  if (text_of(window) != request->title) return TRUE;
  request->found = window;
  return FALSE;
}
}  // namespace

HWND find_window(DWORD pid, const char* title) {
  FindRequest request = {pid, title, nullptr};
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&request));
  return request.found;
}

HWND wait_window(DWORD pid, const char* title, int timeout_ms) {
  HWND found = nullptr;
  // The assignment inside the lambda keeps the last lookup, so a timeout leaves found as nullptr.
  wait_until([&] { return (found = find_window(pid, title)) != nullptr; }, timeout_ms);
  return found;
}

std::string text_of(HWND window) {
  char buffer[8192];
  DWORD_PTR length = 0;
  // A hung target, or one that does not answer within 5 seconds, yields an empty string rather
  // than blocking the test. Text longer than the buffer is cut short.
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                           5000, &length))
    return std::string();
  return std::string(buffer, length);
}

std::string item_text(HWND dialog, int id) { return text_of(GetDlgItem(dialog, id)); }

// Joins the non-empty texts of Static children, in the order of their window list, one per line.
std::string static_texts(HWND dialog) {
  std::string all;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char class_name[32];
    GetClassNameA(child, class_name, sizeof class_name);
    if (lstrcmpiA(class_name, "Static") != 0) continue;
    std::string text = text_of(child);
    if (text.empty()) continue;
    if (!all.empty()) all += "\n";
    all += text;
  }
  return all;
}

void set_item_text(HWND dialog, int id, const std::string& text) {
  DWORD_PTR ignored;
  SendMessageTimeoutA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                      5000, &ignored);
}

// Posted rather than sent, so the call returns at once, even when the handler opens a modal
// dialog.
void press(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool item_enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

void post_key(HWND window, int virtual_key) {
  // The scan code goes in bits 16 to 23, with a repeat count of 1. The key-up message also sets
  // bits 30 and 31, the previous-state and transition flags.
  LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(static_cast<UINT>(virtual_key), 0)) << 16;
  PostMessageA(window, WM_KEYDOWN, static_cast<WPARAM>(virtual_key), scan | 1);
  PostMessageA(window, WM_KEYUP, static_cast<WPARAM>(virtual_key), scan | 1 | 0xC0000000);
}

HWND focused_window(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  // Focus is kept per thread, so it is read from the thread that owns the window. This also works
  // for another process.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

RECT window_rect(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return r;
}

std::vector<std::string> combo_items(HWND dialog, int id) {
  std::vector<std::string> items;
  HWND combo = GetDlgItem(dialog, id);
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count)) return items;
  for (int i = 0; i < static_cast<int>(count); i++) {
    // The wide form: the system carries it between processes as it is.
    wchar_t text[4096] = L"";
    DWORD_PTR length = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &length);
    char ansi[8192] = "";
    // With -1 as the length, the terminating null is converted as well, so ansi is always a
    // terminated string.
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof ansi, nullptr, nullptr);
    items.push_back(ansi);
  }
  return items;
}

void screenshot(HWND window, const std::string& name) {
  const Settings& s = settings();
  if (s.shots_dir.empty() || !window) return;
  // Under Wine every top-level window is an X window, named by this property.
  auto x_window = reinterpret_cast<uintptr_t>(GetPropA(window, "__wine_x11_whole_window"));
  if (!x_window) return;
  // Let the window finish painting before the picture is taken.
  DWORD_PTR ignored;
  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  std::string target_win = s.shots_dir_win + "\\" + name + ".png";
  // Deleting the old picture first means the wait below can see only the new file.
  DeleteFileA(target_win.c_str());
  std::ostringstream command;
  // For example, X window 0x1a00005 and the name "startdlg-96dpi" give "/bin/sh SCRIPT 0x1a00005
  // DIR/startdlg-96dpi.png".
  command << "/bin/sh " << s.shot_script << " 0x" << std::hex << x_window << " " << s.shots_dir << "/" << name
          << ".png";
  std::string line = command.str();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  // Wine runs a host program given by its host path; its handle does not tell when the
  // program ends, so the finished picture is awaited instead.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  wait_until([&] { return GetFileAttributesA(target_win.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000);
}

Process::~Process() {
  if (handle) {
    // A process that is still running is ended with code 99. One that has already exited keeps its
    // own code.
    if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) TerminateProcess(handle, 99);
    CloseHandle(handle);
  }
}

int Process::wait_exit(int timeout_ms) {
  // On a timeout or a failed wait, the process is ended and -1 is returned, so a stuck installer
  // cannot hang the test.
  if (WaitForSingleObject(handle, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    TerminateProcess(handle, 99);
    WaitForSingleObject(handle, 5000);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(handle, &code);
  return static_cast<int>(code);
}

bool start_process(Process* process, const std::string& exe, const std::string& arguments,
                   const std::string& folder) {
  // The program path is quoted so that a path with spaces stays a single argument.
  std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  // folder becomes the child's working directory.
  if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info))
    return false;
  CloseHandle(info.hThread);
  process->handle = info.hProcess;
  process->pid = info.dwProcessId;
  return true;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  // A file that cannot be opened yields an empty string.
  all << in.rdbuf();
  return all.str();
}

bool file_exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Folder::Folder() {
  static std::atomic<int> counter{0};
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  for (;;) {
    // For example, ...\qel-gui-4120-0, then -1 and so on. A name that is already taken makes the
    // loop try the next counter.
    std::string candidate = std::string(temp) + "qel-gui-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(counter++);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      break;
    }
  }
}

Folder::~Folder() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(path_, ec);
}

}  // namespace gui
