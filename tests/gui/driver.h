// The GUI test driver: starts installers, finds their dialogs by title, reads and types
// into their controls, presses buttons, waits for the process to end, and takes pictures
// of the dialogs. Every wait is a wait for a condition, with a time limit.
#pragma once

#include "ui/win32/windows_api.h"

#include <functional>
#include <string>
#include <vector>

namespace gui {

// Set once by the test main from the command line.
struct Settings {
  std::string stub;          // the installer stub (Windows path)
  std::string shots_dir;     // where pictures go (host path), empty: none
  std::string shots_dir_win; // the same folder as seen by the program
  std::string shot_script;   // the host script that saves a picture of an X window
  std::string recorder;      // the program that writes down how it was started
  std::string planted_dll;   // a DLL that leaves a marker when loaded (Windows path)
  std::string dll_probe;     // the program that loads a DLL by name (Windows path)
};
Settings& settings();

// The default time limit of a wait, in milliseconds.
constexpr int kWaitMs = 30000;

// Polls `condition` every 20 ms until it holds or the limit passes.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = kWaitMs);

// A visible top-level window of process `pid` with exactly this title; null when none.
HWND find_window(DWORD pid, const char* title);
// Waits for such a window; null after the limit.
HWND wait_window(DWORD pid, const char* title, int timeout_ms = kWaitMs);

std::string text_of(HWND window);
std::string item_text(HWND dialog, int id);
// The texts of a dialog's static controls, joined with new lines (a message box's text).
std::string static_texts(HWND dialog);
void set_item_text(HWND dialog, int id, const std::string& text);
// Presses a button through the dialog's command message (asynchronous).
void press(HWND dialog, int id);
bool item_enabled(HWND dialog, int id);
// Puts a key press (key down, key up) into the queue of the window's thread, addressed to
// `window`, as the keyboard does for the window with the focus.
void post_key(HWND window, int virtual_key);
// The window with the keyboard focus in the thread of `window`; null when none.
HWND focused_window(HWND window);
// The window's rectangle on the screen.
RECT window_rect(HWND window);
// The entries of a combo box's list.
std::vector<std::string> combo_items(HWND dialog, int id);

// A picture of the window, saved as NAME.png in the pictures folder (under Wine only).
void screenshot(HWND window, const std::string& name);

// An installer process.
struct Process {
  HANDLE handle = nullptr;
  DWORD pid = 0;
  ~Process();
  // Waits for the end; the exit code, or -1 after the limit (the process is then ended).
  int wait_exit(int timeout_ms = kWaitMs);
};
bool start_process(Process* process, const std::string& exe, const std::string& arguments,
                   const std::string& folder);

// Files.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A fresh folder under the temporary folder, removed at the end of its scope.
class Folder {
 public:
  Folder();
  ~Folder();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

}  // namespace gui
