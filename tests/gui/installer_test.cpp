// The installer stub end to end: installers made of the stub and a small archive are
// started, their dialogs found by title and answered as a user would, and the installed
// files and the exit code checked.
#include <gtest/gtest.h>

#include "gui/installer_fixture.h"
#include "resources/dialog_ids.h"

namespace gui {
namespace {

TEST_F(Installer, InstallsIntoTheTypedFolder) {
  // The Item fields are name, data, folder, encrypted and bad_crc. The folder entry comes before
  // the file inside it, and app.dat at 70000 bytes checks that more than a few bytes come through
  // intact.
  start({{"docs", "", true}, {"docs\\readme.txt", "read me\r\n"}, {"app.dat", std::string(70000, 'x')}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  // The default help text, the current folder as the proposed destination.
  EXPECT_NE(item_text(dialog, IDC_START_TEXT).find("Press Install button to start extraction."), std::string::npos);
  // start was given no folder, so the installer runs in the work folder and proposes it as the
  // destination.
  EXPECT_EQ(item_text(dialog, IDC_START_DESTINATION), work.path());
  screenshot(dialog, "startdlg");

  // Neither level exists yet, and one name holds a space. The checks after exit 0 show that the
  // installer creates the whole path.
  std::string target = work / "Program\\Example App";
  set_item_text(dialog, IDC_START_DESTINATION, target);
  // press posts the command and returns at once. wait_exit waits for the end, or gives -1 after
  // the limit and ends the process.
  press(dialog, IDOK);
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(target + "\\docs\\readme.txt"), "read me\r\n");
  EXPECT_EQ(read_file(target + "\\app.dat"), std::string(70000, 'x'));
}

TEST_F(Installer, ReplaceQuestionAnsweredYesRenameAndNo) {
  write_file(work / "a.txt", "old a");
  write_file(work / "b.txt", "old b");
  write_file(work / "c.txt", "old c");
  // All three archive names match files already in the work folder. Each one therefore brings up
  // the replace question, in archive order.
  start({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDOK);

  // The names are those of the archive: the destination is the current folder.
  HWND replace = wait_window(process.pid, "Confirm file replace");
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(item_text(replace, IDC_REPLACE_NAME), "a.txt");
  // Both sizes are 5 bytes: "old a" on disk and "new a" in the archive.
  EXPECT_EQ(item_text(replace, IDC_REPLACE_OLD_SIZE), "5 bytes");
  EXPECT_EQ(item_text(replace, IDC_REPLACE_NEW_SIZE), "5 bytes");
  // rfind at position 0 checks only the prefix, because the rest depends on the locale and the
  // file's time.
  EXPECT_EQ(item_text(replace, IDC_REPLACE_OLD_DATE).rfind("modified on ", 0), 0u);
  screenshot(replace, "replacefiledlg");
  press(replace, IDC_REPLACE_YES);

  // The window is looked up again on each poll, and the wait lasts until it names b.txt. This
  // keeps the next press from reaching the a.txt question while it is still closing.
  ASSERT_TRUE(wait_until([&] { return find_window(process.pid, "Confirm file replace") &&
                                      item_text(find_window(process.pid, "Confirm file replace"), IDC_REPLACE_NAME) == "b.txt"; }));
  // Rename keeps the old b.txt and writes the archived file under the new name, as the last checks
  // show.
  press(find_window(process.pid, "Confirm file replace"), IDC_REPLACE_RENAME);
  HWND rename = wait_window(process.pid, "Rename");
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(item_text(rename, IDC_RENAME_OLD), "b.txt");
  set_item_text(rename, IDC_RENAME_NEW, "b2.txt");
  screenshot(rename, "renamedlg");
  press(rename, IDOK);

  ASSERT_TRUE(wait_until([&] { return find_window(process.pid, "Confirm file replace") &&
                                      item_text(find_window(process.pid, "Confirm file replace"), IDC_REPLACE_NAME) == "c.txt"; }));
  // No skips only c.txt; the run still ends with exit code 0.
  press(find_window(process.pid, "Confirm file replace"), IDC_REPLACE_NO);

  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(work / "a.txt"), "new a");
  EXPECT_EQ(read_file(work / "b.txt"), "old b");
  EXPECT_EQ(read_file(work / "b2.txt"), "new b");
  EXPECT_EQ(read_file(work / "c.txt"), "old c");
}

TEST_F(Installer, PasswordAskedOnceForTheRun) {
  // Both items carry only the encrypted flag and have empty data. The password is asked for, but
  // there are no bytes to decrypt.
  start({{"one.key", "", false, true}, {"two.key", "", false, true}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDOK);
  HWND password = wait_window(process.pid, "Enter password");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(item_text(password, IDC_PASSWORD_NAME), "one.key");
  set_item_text(password, IDC_PASSWORD_EDIT, "secret");
  screenshot(password, "getpassword1");
  press(password, IDOK);
  // A second question would keep the installer waiting: it ends by itself instead.
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_TRUE(file_exists(work / "one.key"));
  EXPECT_TRUE(file_exists(work / "two.key"));
}

TEST_F(Installer, SilentSwitchInstallsWithoutAnyQuestion) {
  // With -s no dialog appears, so only the exit code and the file are checked.
  start({{"silent.txt", "quiet"}}, "-s");
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(work / "silent.txt"), "quiet");
}

TEST_F(Installer, CancelBeforeInstallIsAUserBreak) {
  start({{"never.txt", "x"}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDCANCEL);
  // 255 is the user-break exit code. It also follows a declined licence, a TempMode No, and Esc.
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_FALSE(file_exists(work / "never.txt"));
}

TEST_F(Installer, CancelInTheReplaceQuestionStopsTheRun) {
  write_file(work / "kept.txt", "old");
  start({{"kept.txt", "new"}, {"later.txt", "later"}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDOK);
  HWND replace = wait_window(process.pid, "Confirm file replace");
  ASSERT_NE(replace, nullptr);
  // Cancel here stops the whole run. kept.txt stays untouched, and later.txt is never reached.
  press(replace, IDC_REPLACE_CANCEL);
  // The stopped run waits with a "Close" button that can be pressed.
  ASSERT_TRUE(wait_until([&] { return item_text(dialog, IDOK) == "Close" && item_enabled(dialog, IDOK); }));
  screenshot(dialog, "startdlg-stopped");
  press(dialog, IDOK);
  // Closing a stopped run keeps the user-break code 255.
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_EQ(read_file(work / "kept.txt"), "old");
  EXPECT_FALSE(file_exists(work / "later.txt"));
}

TEST_F(Installer, DestinationThatCannotBeCreated) {
  // An empty file where a folder is needed: plain-file\sub cannot be created because its parent is
  // a file.
  write_file(work / "plain-file", "");
  start({{"x.txt", "x"}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  std::string target = work / "plain-file\\sub";
  set_item_text(dialog, IDC_START_DESTINATION, target);
  press(dialog, IDOK);
  HWND box = wait_window(process.pid, "Error");
  ASSERT_NE(box, nullptr);
  // static_texts joins the box's static controls with new lines, giving the quoted path and then
  // the message.
  EXPECT_EQ(static_texts(box), "\"" + target + "\"\nfolder is not accessible");
  screenshot(box, "folder-not-accessible");
  press(box, IDOK);
  // Exit code 1 after this error, unlike 255 for a user break.
  EXPECT_EQ(process.wait_exit(), 1);
}

TEST_F(Installer, DamagedFileShowsTheLogAndTheSummary) {
  // bad.txt gets the flipped CRC bit and fails its check. good.txt comes earlier in the archive
  // and is still written.
  start({{"good.txt", "fine"}, {"bad.txt", "damaged", false, false, true}});
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  press(dialog, IDOK);
  HWND box = wait_window(process.pid, "Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(static_texts(box),
            "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation");
  screenshot(box, "summary-corrupt");
  press(box, IDOK);
  // The box must be gone before the start dialog is read, because the Close caption and the log
  // are checked right after.
  ASSERT_TRUE(wait_until([&] { return find_window(process.pid, "Error") == nullptr; }));
  EXPECT_EQ(item_text(dialog, IDOK), "Close");
  std::string log = item_text(dialog, IDC_START_TEXT);
  // Each log line ends in CR LF. On failure the whole log is printed, so the output shows what
  // came instead.
  EXPECT_NE(log.find("Extracting good.txt\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CRC failed in bad.txt\r\n"), std::string::npos) << log;
  screenshot(dialog, "startdlg-log");
  press(dialog, IDOK);
  // 3 is the exit code of a run with damaged files, distinct from 1 for other errors and 255 for a
  // user break.
  EXPECT_EQ(process.wait_exit(), 3);
  EXPECT_EQ(read_file(work / "good.txt"), "fine");
}

// The installation script: the licence first, then the start dialog with the script's
// title, text and destination; Overwrite answers the replace question.
const char kScript[] =
    "; The script of the GUI tests\r\n"
    "Title=Script demo\r\n"
    "Text=<b>Hello</b> from the script\r\n"
    "Path=.\\chosen\r\n"
    "Overwrite=1\r\n"
    "License=Terms of use\r\n"
    "{\r\n"
    "Be nice to the demo.\r\n"
    "}\r\n";

TEST_F(Installer, ScriptShowsLicenceTitleTextAndPath) {
  // x.txt already lies in the folder the script names. Overwrite=1 must replace it, and the test
  // answers no replace question.
  CreateDirectoryA((work / "chosen").c_str(), nullptr);
  write_file(work / "chosen\\x.txt", "old");
  start({{"x.txt", "new"}}, "", "", kScript);
  // The licence dialog comes before the start dialog and carries the title given by License=.
  HWND license = wait_window(process.pid, "Terms of use");
  ASSERT_NE(license, nullptr) << "no licence dialog";
  EXPECT_NE(item_text(license, IDC_LICENSE_TEXT).find("Be nice to the demo."), std::string::npos);
  screenshot(license, "licensedlg");
  press(license, IDOK);

  HWND dialog = wait_window(process.pid, "Script demo");
  ASSERT_NE(dialog, nullptr) << "no start dialog with the script's title";
  // The text is found only if the <b> tags do not appear in what the control holds.
  EXPECT_NE(item_text(dialog, IDC_START_TEXT).find("Hello from the script"), std::string::npos)
      << item_text(dialog, IDC_START_TEXT);
  // Path=.\chosen is shown as "chosen". The file lands under work\chosen because the work folder
  // is the installer's current folder.
  EXPECT_EQ(item_text(dialog, IDC_START_DESTINATION), "chosen");
  screenshot(dialog, "startdlg-script");
  press(dialog, IDOK);
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(work / "chosen\\x.txt"), "new");
}

TEST_F(Installer, ScriptLicenceDeclinedIsAUserBreak) {
  // The chosen folder is not made here; after the licence is declined nothing may appear in it.
  start({{"x.txt", "new"}}, "", "", kScript);
  HWND license = wait_window(process.pid, "Terms of use");
  ASSERT_NE(license, nullptr) << "no licence dialog";
  press(license, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_FALSE(file_exists(work / "chosen\\x.txt"));
}

TEST_F(Installer, ScriptTempModeQuestionAnsweredNo) {
  // The form is TempMode=text@title. The \n in the script text becomes a line break in the
  // question, and the part after @ becomes the box's title.
  start({{"x.txt", "new"}}, "", "", "TempMode=Install the demo\\nnow?@Demo setup\r\n");
  HWND box = wait_window(process.pid, "Demo setup");
  ASSERT_NE(box, nullptr) << "no TempMode question";
  EXPECT_EQ(static_texts(box), "Install the demo\nnow?");
  screenshot(box, "tempmode-question");
  // No to the question is a user break: exit 255 and no files written.
  press(box, IDNO);
  EXPECT_EQ(process.wait_exit(), 255);
  EXPECT_FALSE(file_exists(work / "x.txt"));
}

TEST_F(Installer, StubWithoutArchive) {
  // The bare stub with nothing appended, written directly rather than through start.
  write_file(setup_exe(), read_file(settings().stub));
  // An empty folder means the work folder.
  start_written("", "");
  HWND dialog = start_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(item_text(dialog, IDC_START_TEXT).find("The archive is either in unknown format or damaged"),
            std::string::npos);
  press(dialog, IDOK);
  HWND box = wait_window(process.pid, "Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(static_texts(box),
            "Errors encountered while performing the operation\nLook at the information window for more details");
  screenshot(box, "summary-errors");
  press(box, IDOK);
  // Both conditions in one wait: the box has closed, and the button has turned into Close.
  ASSERT_TRUE(wait_until([&] { return find_window(process.pid, "Error") == nullptr && item_text(dialog, IDOK) == "Close"; }));
  press(dialog, IDOK);
  // Exit code 1 because of the error, not 255 for a user break.
  EXPECT_EQ(process.wait_exit(), 1);
}

}  // namespace
}  // namespace gui
