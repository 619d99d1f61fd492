// The fixture of the installer tests: an installer made of the stub and a small archive,
// started in a work folder of its own, with its start dialog found by title.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/driver.h"
#include "gui/installers.h"

namespace gui {

constexpr char kStartTitle[] = "Vendra self-extracting archive";

class Installer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(settings().stub.empty()) << "run with --stub=PATH"; }

  // Writes the installer and starts it with `arguments` in `folder` (default: the work
  // folder); for an interactive run, waits for the start dialog.
  void start(const std::vector<Item>& items, const std::string& arguments = "", std::string folder = "",
             const std::string& script = "") {
    write_installer(setup_exe(), archive_of(items, script));
    start_written(arguments, folder);
  }
  void start_written(const std::string& arguments, std::string folder) {
    if (folder.empty()) folder = work.path();
    ASSERT_TRUE(start_process(&process, setup_exe(), arguments, folder));
  }
  HWND start_dialog() {
    HWND dialog = wait_window(process.pid, kStartTitle);
    EXPECT_NE(dialog, nullptr) << "no start dialog";
    return dialog;
  }
  std::string setup_exe() const { return installers / "setup.exe"; }

  Folder installers;  // where the installer lies
  Folder work;        // the current folder of the installer
  Process process;
};

}  // namespace gui
