// The keyboard works in the start dialog while the extraction runs inside it and while a
// stopped run waits for Close. The keys are put into the installer's message queue as the
// keyboard puts them there, addressed to the control that has the focus at that moment:
// posted right behind the Install command, they arrive while the files are extracted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/installer_fixture.h"
#include "resources/dialog_ids.h"

namespace gui {
namespace {

// Enough files that the run is far from its end when the keys are read (the installer
// reads one pending message per file and per read).
std::vector<Item> many_files() {
  std::vector<Item> items;
  for (int i = 0; i < 40; i++) items.push_back({"file" + std::to_string(100 + i) + ".txt", std::string(20000, 'k')});
  return items;
}
const char kLastFile[] = "file139.txt";

TEST_F(Installer, EscDuringExtractionStopsTheRun) {
  start(many_files());
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  // Install gives the focus to the text area (the message log); Esc goes there.
  press(dialog, IDOK);
  post_key(GetDlgItem(dialog, IDC_START_TEXT), VK_ESCAPE);
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_TRUE(file_exists(work / "file100.txt"));
  EXPECT_FALSE(file_exists(work / kLastFile));
}

TEST_F(Installer, TabAndEnterDuringExtractionPressCancel) {
  start(many_files());
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  // Tab moves the focus from the text area to the next enabled control, Cancel (Browse,
  // the destination and Install are disabled while extracting); Enter presses it.
  press(dialog, IDOK);
  post_key(GetDlgItem(dialog, IDC_START_TEXT), VK_TAB);
  post_key(GetDlgItem(dialog, IDCANCEL), VK_RETURN);
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_FALSE(file_exists(work / kLastFile));
}

TEST_F(Installer, EnterClosesAStoppedRun) {
  write_file(work / "kept.txt", "old");
  start({{"kept.txt", "new"}, {"later.txt", "later"}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDOK);
  HWND replace = wait_window(process.pid, "Confirm file replace");
  ASSERT_NE(replace, nullptr);
  press(replace, IDC_REPLACE_CANCEL);
  // The stopped run waits for Close, the default button; Enter presses it, wherever the
  // focus is in the dialog.
  ASSERT_TRUE(wait_until([&] { return item_text(dialog, IDOK) == "Close" && item_enabled(dialog, IDOK); }));
  ASSERT_TRUE(wait_until([&] { return find_window(process.pid, "Confirm file replace") == nullptr; }));
  HWND focus = focused_window(dialog);
  post_key(focus ? focus : dialog, VK_RETURN);
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_EQ(read_file(work / "kept.txt"), "old");
}

}  // namespace
}  // namespace gui
