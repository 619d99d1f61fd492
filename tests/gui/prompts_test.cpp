// The prompts of the Win32 front end in this process: the test calls the prompt, and a
// second thread plays the user (finds the dialog, reads it, types, presses a button).
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <thread>
#include <vector>

#include "app/run_state.h"
#include "gui/driver.h"
#include "platform/runtime.h"
#include "resources/dialog_ids.h"
#include "ui/frontend.h"
#include "ui/script_settings.h"
#include "ui/win32/front_end.h"

namespace gui {
namespace {

// The prompts under test show their dialogs in this very process, so every window search uses this
// process id.
DWORD self() { return GetCurrentProcessId(); }

// Runs the user's part on a thread of its own while the test thread shows the prompt.
// Whatever the user does not find, every dialog of this process is cancelled at the end,
// so that the prompt returns and the test can report.
class User {
 public:
  // The thread starts at construction, so the user's part is already polling while the test thread
  // enters the prompt, which blocks.
  explicit User(std::function<void()> part) : thread_([part] {
    part();
    // This runs even when part returned early on a missing dialog, so the prompt on the test
    // thread returns instead of waiting for good.
    cancel_every_dialog();
  }) {}
  // Joining here makes the end of each test block wait for the user's part, so the values it
  // stored can be checked after the block.
  ~User() { thread_.join(); }

 private:
  static BOOL CALLBACK cancel(HWND window, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Only visible windows of this process get the command. It is posted, so the dialog handles it
    // on its own thread.
    if (pid == self() && IsWindowVisible(window)) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
  static void cancel_every_dialog() { EnumWindows(cancel, 0); }
  std::thread thread_;
};

// The dialog with this title once its initialisation has filled control `id`.
HWND wait_filled(const char* title, int id) {
  HWND found = nullptr;
  // A dialog found before its initialisation filled the control would read back empty. Waiting for
  // text keeps the user from reading or typing too early.
  wait_until([&] { return (found = find_window(self(), title)) && !item_text(found, id).empty(); });
  return found;
}

TEST(Prompts, NextVolumeOkTakesTheTypedName) {
  // ask_next_volume reads the proposed name from this buffer and writes the accepted name back
  // into it.
  char name[kMaxName] = "C:\\setup\\data.part2.qel";
  std::string shown;
  {
    User user([&] {
      HWND dialog = wait_filled("Next volume is required", IDC_VOLUME_NAME);
      if (!dialog) return;
      shown = item_text(dialog, IDC_VOLUME_NAME);
      screenshot(dialog, "asknextvol");
      set_item_text(dialog, IDC_VOLUME_NAME, "D:\\other\\data.part2.qel");
      press(dialog, IDOK);
    });
    // OK gives 1, and the buffer then holds the typed path.
    EXPECT_EQ(ask_next_volume(name), 1);
  }
  EXPECT_EQ(shown, "C:\\setup\\data.part2.qel");
  EXPECT_STREQ(name, "D:\\other\\data.part2.qel");
  {
    User user([&] {
      HWND dialog = wait_filled("Next volume is required", IDC_VOLUME_NAME);
      if (dialog) press(dialog, IDCANCEL);
    });
    // Cancel gives 0.
    EXPECT_EQ(ask_next_volume(name), 0);
  }
}

TEST(Prompts, NextVolumeBrowseOffersTheVolumeAndAllFiles) {
  char name[kMaxName] = "C:\\setup\\data.part2.qel";
  std::vector<std::string> filters;
  {
    User user([&] {
      HWND dialog = wait_filled("Next volume is required", IDC_VOLUME_NAME);
      if (!dialog) return;
      press(dialog, IDC_VOLUME_BROWSE);
      // Browse opens an open-file dialog titled "Next volume" in this process.
      HWND open = wait_window(self(), "Next volume");
      if (!open) return;
      // The file-type list of the open-file dialog (control cmb1).
      HWND types = GetDlgItem(open, 0x470);
      int count = static_cast<int>(SendMessageA(types, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; i++) {
        char item[256] = "";
        SendMessageA(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        filters.push_back(item);
      }
      screenshot(open, "asknextvol-browse");
      press(open, IDCANCEL);
      // The open dialog must be gone before Cancel is pressed in the volume dialog behind it.
      wait_until([&] { return find_window(self(), "Next volume") == nullptr; });
      press(dialog, IDCANCEL);
    });
    EXPECT_EQ(ask_next_volume(name), 0);
  }
  // The first filter is the volume's own file name; the second matches every file.
  EXPECT_EQ(filters, (std::vector<std::string>{"data.part2.qel", "All files"}));
}

class ReplacePrompt : public testing::Test {
 protected:
  void SetUp() override {
    existing = folder / "existing.bin";
    write_file(existing, "12345");
    // name holds the full path of the existing 5-byte file. It is copied through
    // copy_text_truncated with the buffer's size.
    copy_text_truncated(name, existing.c_str(), kMaxName);
  }
  Folder folder;
  std::string existing;
  char name[kMaxName];
};

// 2024-03-05 12:34:56, MS-DOS form.
constexpr uint32_t kDosTime = (44u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u;

TEST_F(ReplacePrompt, ShowsBothFilesAndRenameCutsTheName) {
  // The thousands separator of the user's locale; ',' stays if the call fails. Only its first
  // character is used.
  char separator[8] = ",";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator);
  std::string sep(1, separator[0]);
  std::string old_size, new_size, old_date, new_date, rename_old;
  int replace_questions = 0;
  char answer = 0;
  {
    User user([&] {
      HWND replace = wait_filled("Confirm file replace", IDC_REPLACE_NAME);
      if (!replace) return;
      replace_questions++;
      old_size = item_text(replace, IDC_REPLACE_OLD_SIZE);
      new_size = item_text(replace, IDC_REPLACE_NEW_SIZE);
      old_date = item_text(replace, IDC_REPLACE_OLD_DATE);
      new_date = item_text(replace, IDC_REPLACE_NEW_DATE);
      press(replace, IDC_REPLACE_RENAME);
      HWND rename = wait_filled("Rename", IDC_RENAME_NEW);
      if (!rename) return;
      rename_old = item_text(rename, IDC_RENAME_OLD);
      // Cancel in the rename question brings the replace question back.
      press(rename, IDCANCEL);
      wait_until([&] { return find_window(self(), "Rename") == nullptr; });
      replace = wait_filled("Confirm file replace", IDC_REPLACE_NAME);
      if (!replace) return;
      replace_questions++;
      press(replace, IDC_REPLACE_RENAME);
      rename = wait_filled("Rename", IDC_RENAME_NEW);
      if (!rename) return;
      set_item_text(rename, IDC_RENAME_NEW, std::string(100, 'n'));
      press(rename, IDOK);
    });
    // 5000000000 needs more than 32 bits. It is shown in four groups, for example 5,000,000,000
    // with a comma separator.
    ask_replace(&answer, name, 5000000000ull, kDosTime);
  }
  EXPECT_EQ(replace_questions, 2);
  EXPECT_EQ(old_size, "5 bytes");
  EXPECT_EQ(new_size, "5" + sep + "000" + sep + "000" + sep + "000 bytes");
  EXPECT_EQ(old_date.rfind("modified on ", 0), 0u) << old_date;
  // The archived time is shown as it is stored, without a time-zone shift.
  SYSTEMTIME stored = {2024, 3, 0, 5, 12, 34, 56, 0};
  char expected_date[64], expected_time[64];
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &stored, nullptr, expected_date, sizeof expected_date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &stored, nullptr, expected_time, sizeof expected_time);
  EXPECT_EQ(new_date, std::string("modified on ") + expected_date + " " + expected_time);
  // The rename question shows the existing file's full path.
  EXPECT_EQ(rename_old, existing);
  EXPECT_EQ(answer, 'R');
  // The 100 typed characters come back cut to 79.
  EXPECT_EQ(std::string(name), std::string(79, 'n'));
}

TEST_F(ReplacePrompt, YesToAllAnswersEveryLaterQuestion) {
  // The file is read-only, and the check below expects Yes to all to clear that attribute.
  SetFileAttributesA(existing.c_str(), FILE_ATTRIBUTE_READONLY);
  char answer = 0;
  {
    User user([&] {
      HWND replace = wait_filled("Confirm file replace", IDC_REPLACE_NAME);
      if (!replace) return;
      screenshot(replace, "replacefiledlg-sizes");
      press(replace, IDC_REPLACE_YES_ALL);
    });
    ask_replace(&answer, name, 5, kDosTime);
  }
  EXPECT_EQ(answer, 'Y');
  EXPECT_TRUE(script_settings.overwrite_all);
  // The existing file can be replaced now.
  EXPECT_EQ(GetFileAttributesA(existing.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // No further question: the answer comes at once.
  ask_replace(&answer, name, 5, kDosTime);
  EXPECT_EQ(answer, 'Y');
}

TEST_F(ReplacePrompt, NoToAllAndCancel) {
  char answer = 0;
  {
    User user([&] {
      HWND replace = wait_filled("Confirm file replace", IDC_REPLACE_NAME);
      if (replace) press(replace, IDC_REPLACE_NO_ALL);
    });
    ask_replace(&answer, name, 5, kDosTime);
  }
  EXPECT_EQ(answer, 'N');
  EXPECT_TRUE(script_settings.skip_all);
  // Cleared here so the next call shows the question again instead of taking the No-to-all answer.
  script_settings.skip_all = false;
  {
    User user([&] {
      HWND replace = wait_filled("Confirm file replace", IDC_REPLACE_NAME);
      if (replace) press(replace, IDC_REPLACE_CANCEL);
    });
    ask_replace(&answer, name, 5, kDosTime);
  }
  EXPECT_EQ(answer, 'C');
  // Cancel answers 'C' and also sets the shared run state, which the test main resets before each
  // test.
  EXPECT_EQ(run_state, state_cancel_requested);
}

TEST(Prompts, PasswordEmptyOkAsksAgainThenTheTypedOneIsKept) {
  char out[128];
  {
    User user([&] {
      HWND dialog = wait_filled("Enter password", IDC_PASSWORD_NAME);
      if (dialog) press(dialog, IDOK);
    });
    // OK with an empty password gives false; the next block asks again with a new call.
    EXPECT_FALSE(ask_password(1, "first.bin", out));
  }
  std::string shown_name;
  {
    User user([&] {
      HWND dialog = wait_filled("Enter password", IDC_PASSWORD_NAME);
      if (!dialog) return;
      shown_name = item_text(dialog, IDC_PASSWORD_NAME);
      set_item_text(dialog, IDC_PASSWORD_EDIT, "pw");
      press(dialog, IDOK);
    });
    // Typed password with OK gives true and copies it to out.
    EXPECT_TRUE(ask_password(1, "second.bin", out));
  }
  EXPECT_EQ(shown_name, "second.bin");
  EXPECT_STREQ(out, "pw");
  // Kept for the run: no question.
  EXPECT_TRUE(ask_password(2, "third.bin", out));
  EXPECT_STREQ(out, "pw");
  // Using the kept password leaves the run state at running.
  EXPECT_EQ(run_state, state_running);
}

TEST(Prompts, PasswordCancelEndsTheRun) {
  char out[128] = "x";
  {
    User user([&] {
      HWND dialog = wait_filled("Enter password", IDC_PASSWORD_NAME);
      if (dialog) press(dialog, IDCANCEL);
    });
    // Cancel gives false, leaves out empty and asks the run to stop.
    EXPECT_FALSE(ask_password(1, "file.bin", out));
  }
  EXPECT_STREQ(out, "");
  EXPECT_EQ(run_state, state_cancel_requested);
}

TEST(Prompts, RetryWriteBox) {
  std::string text;
  {
    User user([&] {
      // A message box, found by its title alone, with no control to wait for.
      HWND box = wait_window(self(), "Error");
      if (!box) return;
      text = static_texts(box);
      screenshot(box, "retry-write");
      press(box, IDRETRY);
    });
    // Retry gives true.
    EXPECT_TRUE(ask_retry_write("Write error in the file x.bin. Probably the disk is full", "Error"));
  }
  EXPECT_EQ(text, "Write error in the file x.bin. Probably the disk is full");
  {
    User user([&] {
      HWND box = wait_window(self(), "Error");
      if (box) press(box, IDCANCEL);
    });
    // Cancel gives false.
    EXPECT_FALSE(ask_retry_write("Write error", "Error"));
  }
}

}  // namespace
}  // namespace gui
