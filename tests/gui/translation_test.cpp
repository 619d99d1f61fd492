// Translated installers end to end: the template of `qel texts`, translated and put into
// the installer by `qel sfx --texts --codepage`, shows its texts in the dialogs; a dialog's
// scale entry widens it and its controls; the layout switch and a dialog resource "RTL"
// mirror every dialog. Pictures: the German start dialog, and the Hebrew one mirrored
// (taken in the run with a Hebrew locale, see CMakeLists.txt).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "gui/driver.h"
#include "gui/installers.h"
#include "qel/commands/cli.h"
#include "qel/texts/installer_texts.h"
#include "qel/texts/message_block.h"
#include "resources/dialog_ids.h"
#include "ui/texts.h"

namespace gui {
namespace {

using qel::texts::InstallerText;
using qel::texts::TextUse;

const char kEnglishTitle[] = "Vendra self-extracting archive";

const InstallerText& find_text(TextUse use, const std::string& context, const std::string& source) {
  for (const InstallerText& text : qel::texts::installer_texts())
    if (text.use == use && text.context == context && text.source == source) return text;
  static InstallerText none{};
  ADD_FAILURE() << "no text \"" << source << "\" in " << context;
  return none;
}

// The template with the entries of some texts replaced (translations as written in the
// file: UTF-8, with escapes).
std::string template_with(const std::vector<std::pair<const InstallerText*, std::string>>& changes) {
  std::string file = qel::texts::translation_template();
  for (const auto& change : changes) {
    std::string key = "\n" + qel::texts::key_text(change.first->key) + "=\"";
    size_t at = file.find(key);
    EXPECT_NE(at, std::string::npos) << change.first->source;
    if (at == std::string::npos) continue;
    size_t start = at + key.size();
    file.replace(start, file.find('\n', start) - 1 - start, change.second);
  }
  return file;
}

// The folder of the translations in examples/, from the environment (a host path).
std::string translations_folder() {
  const char* folder = getenv("QEL_TRANSLATIONS");
  if (!folder || !*folder) return "";
  std::string windows = std::string(folder[0] == '/' ? "Z:" : "") + folder;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

struct ChildRect {
  int id;
  RECT rect;  // in the dialog's client area
};

std::vector<ChildRect> child_rects(HWND dialog) {
  std::vector<ChildRect> rects;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    rects.push_back({GetDlgCtrlID(child), r});
  }
  return rects;
}

bool mirrored(HWND window) { return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0; }

// A copy of the stub with a dialog resource "RTL" added, as an author adds it with a
// resource editor.
std::string stub_with_rtl_resource(const std::string& path) {
  CopyFileA(settings().stub.c_str(), path.c_str(), FALSE);
  // An empty dialog template: style, extended style, no items, a position and size, no
  // menu, class or title.
  struct {
    DLGTEMPLATE head;
    WORD menu, window_class, title, padding;
  } empty_dialog = {};
  empty_dialog.head.style = WS_POPUP;
  empty_dialog.head.cx = 10;
  empty_dialog.head.cy = 10;
  HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  EXPECT_TRUE(UpdateResourceA(update, RT_DIALOG, "RTL", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &empty_dialog,
                              sizeof empty_dialog));
  EXPECT_TRUE(EndUpdateResourceA(update, FALSE));
  return path;
}

class TranslatedInstaller : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(settings().stub.empty()) << "run with --stub=PATH"; }
  void TearDown() override { reset_messages_for_tests(); }

  // Writes the archive and, through `qel sfx`, the installer with the translations of
  // `texts` (UTF-8) in `code_page`.
  void write_translated(const std::string& texts, unsigned code_page, const std::vector<Item>& items,
                        const std::string& script = "") {
    write_file(installers / "setup.qel", archive_of(items, script));
    write_file(installers / "texts.txt", texts);
    sfx_with_texts(installers / "texts.txt", code_page);
  }
  void sfx_with_texts(const std::string& texts_file, unsigned code_page) {
    ASSERT_EQ(qel::commands::qel_main({"sfx", "--stub", settings().stub, "--texts", texts_file, "--codepage",
                                       std::to_string(code_page), installers / "setup.qel", setup_exe()}),
              0);
  }
  void start() { ASSERT_TRUE(start_process(&process, setup_exe(), "", work.path())); }
  HWND wait_start_dialog(const std::string& title) {
    HWND dialog = wait_window(process.pid, title.c_str());
    EXPECT_NE(dialog, nullptr) << "no start dialog titled " << title;
    return dialog;
  }
  // The translation the installer's loader reads from the written installer.
  std::string installed_translation(const InstallerText& text) {
    load_messages(setup_exe().c_str());
    char out[kMaxTranslation + 1];
    translate(text.source.c_str(), out, sizeof out, text.context.empty() ? nullptr : text.context.c_str(), text.kind);
    reset_messages_for_tests();
    return out;
  }
  std::string setup_exe() const { return installers / "setup.exe"; }

  Folder installers;
  Folder work;
  Process process;
};

TEST_F(TranslatedInstaller, RoundTripShowsTheTranslatedTexts) {
  write_translated(template_with({
                       {&find_text(TextUse::kDialog, "STARTDLG", kEnglishTitle), "Vendra selbstentpackendes Archiv"},
                       {&find_text(TextUse::kDialog, "STARTDLG", "Install"), "Installieren"},
                       // An escaped line feed breaks the line.
                       {&find_text(TextUse::kDialog, "STARTDLG", "Cancel"), "Abbre\\nchen"},
                       {&find_text(TextUse::kDialog, "STARTDLG", "Bro&wse..."), "&W\xc3\xa4hlen..."},
                       {&find_text(TextUse::kDialog, "STARTDLG", "&Destination folder"), "&Zielordner"},
                   }),
                   1252, {{"x.txt", "x"}});
  start();
  HWND dialog = wait_start_dialog("Vendra selbstentpackendes Archiv");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(item_text(dialog, IDOK), "Installieren");
  EXPECT_EQ(item_text(dialog, IDCANCEL), "Abbre\nchen");
  EXPECT_EQ(item_text(dialog, IDC_START_BROWSE), "&W\xe4hlen...");  // code page 1252
  EXPECT_NE(static_texts(dialog).find("&Zielordner"), std::string::npos) << static_texts(dialog);
  // Untranslated texts stay English; the text the program sets itself is not looked up.
  EXPECT_NE(static_texts(dialog).find("Installation progress"), std::string::npos);
  EXPECT_EQ(item_text(dialog, IDC_START_DESTINATION), work.path());
  EXPECT_FALSE(mirrored(dialog));
  press(dialog, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);
}

TEST_F(TranslatedInstaller, GermanExampleInDialogsAndMessages) {
  std::string folder = translations_folder();
  if (folder.empty()) GTEST_SKIP() << "QEL_TRANSLATIONS names no folder";
  write_file(installers / "setup.qel", archive_of({{"good.txt", "fine"}, {"bad.txt", "damaged", false, false, true}}));
  sfx_with_texts(folder + "\\german.txt", 1252);
  start();
  HWND dialog = wait_start_dialog("Vendra selbstentpackendes Archiv");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(item_text(dialog, IDOK), "Installieren");
  EXPECT_EQ(item_text(dialog, IDCANCEL), "Abbrechen");
  EXPECT_EQ(item_text(dialog, IDC_START_BROWSE), "&Durchsuchen...");
  screenshot(dialog, "startdlg-german");
  // String-table texts: the summary and its title, and the button that closes the run.
  press(dialog, IDOK);
  HWND box = wait_window(process.pid, "Fehler");
  ASSERT_NE(box, nullptr) << "no message box titled Fehler";
  EXPECT_EQ(static_texts(box), "Einige Installationsdateien sind besch\xe4" "digt.\nBitte laden Sie eine neue Kopie "
                               "herunter und wiederholen Sie die Installation");
  press(box, IDOK);
  ASSERT_TRUE(wait_until([&] { return item_text(dialog, IDOK) == "Schlie\xdf" "en"; }));
  std::string log = item_text(dialog, IDC_START_TEXT);
  EXPECT_NE(log.find("CRC-Fehler in bad.txt"), std::string::npos) << log;
  screenshot(dialog, "startdlg-german-log");
  press(dialog, IDOK);
  EXPECT_EQ(process.wait_exit(), 3);
}

TEST_F(TranslatedInstaller, BlockAfterTheArchiveIsNotFound) {
  std::string block = "***messages***\r\n" + qel::texts::key_text(find_text(TextUse::kDialog, "STARTDLG", kEnglishTitle).key) +
                      "=\"Nach dem Archiv\"\r\n" + qel::texts::key_text(find_text(TextUse::kLayout, "LTR", "LTR").key) +
                      "=\"RTL\"\r\n";
  write_file(setup_exe(), read_file(settings().stub) + archive_of({{"x.txt", "x"}}) + block);
  start();
  HWND dialog = wait_start_dialog(kEnglishTitle);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(mirrored(dialog));
  press(dialog, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);
}

TEST_F(TranslatedInstaller, ScaleWidensTheStartDialogAndItsControls) {
  // The English dialog first.
  write_installer(setup_exe(), archive_of({{"x.txt", "x"}}));
  start();
  HWND dialog = wait_start_dialog(kEnglishTitle);
  ASSERT_NE(dialog, nullptr);
  RECT english_client;
  GetClientRect(dialog, &english_client);
  std::vector<ChildRect> english = child_rects(dialog);
  press(dialog, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);

  write_translated(template_with({{&find_text(TextUse::kScale, "STARTDLG", ""), "120*100"}}), 1252, {{"x.txt", "x"}});
  start();
  dialog = wait_start_dialog(kEnglishTitle);
  ASSERT_NE(dialog, nullptr);
  RECT client;
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, english_client.right * 120 / 100);
  EXPECT_EQ(client.bottom, english_client.bottom);
  std::vector<ChildRect> scaled = child_rects(dialog);
  ASSERT_EQ(scaled.size(), english.size());
  for (size_t i = 0; i < scaled.size(); i++) {
    const RECT& was = english[i].rect;
    const RECT& now = scaled[i].rect;
    SCOPED_TRACE("control " + std::to_string(english[i].id) + " at " + std::to_string(i));
    EXPECT_EQ(scaled[i].id, english[i].id);
    EXPECT_EQ(now.left, was.left * 120 / 100);
    // A picture control sizes itself to its bitmap unless told to scale the bitmap.
    bool sized_by_bitmap = scaled[i].id == IDC_START_PICTURE &&
                           !(GetWindowLongA(GetDlgItem(dialog, IDC_START_PICTURE), GWL_STYLE) & SS_REALSIZECONTROL);
    if (!sized_by_bitmap) EXPECT_EQ(now.right - now.left, (was.right - was.left) * 120 / 100);
    EXPECT_EQ(now.top, was.top);
    EXPECT_EQ(now.bottom - now.top, was.bottom - was.top);
  }
  screenshot(dialog, "startdlg-scaled-120");
  press(dialog, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);
}

// The licence, the start dialog and the replace question, each read back mirrored.
void expect_every_dialog_mirrored(Process& process, const std::string& work, const char* start_title) {
  HWND license = wait_window(process.pid, "Terms");
  ASSERT_NE(license, nullptr) << "no licence dialog";
  EXPECT_TRUE(mirrored(license));
  EXPECT_TRUE(mirrored(GetDlgItem(license, IDOK)));
  press(license, IDOK);

  HWND dialog = wait_window(process.pid, start_title);
  ASSERT_NE(dialog, nullptr) << "no start dialog";
  EXPECT_TRUE(mirrored(dialog));
  EXPECT_TRUE(mirrored(GetDlgItem(dialog, IDOK)));
  // The picture, at the left in the template, stands at the right on the screen.
  RECT whole, picture;
  GetWindowRect(dialog, &whole);
  GetWindowRect(GetDlgItem(dialog, IDC_START_PICTURE), &picture);
  EXPECT_GT(picture.left, (whole.left + whole.right) / 2);
  press(dialog, IDOK);

  HWND replace = wait_window(process.pid, "Confirm file replace");
  ASSERT_NE(replace, nullptr) << "no replace question";
  EXPECT_TRUE(mirrored(replace));
  press(replace, IDC_REPLACE_CANCEL);
  ASSERT_TRUE(wait_until([&] { return item_text(dialog, IDOK) == "Close" && item_enabled(dialog, IDOK); }));
  press(dialog, IDOK);
  EXPECT_EQ(process.wait_exit(), 255);
}

const char kLicenseScript[] = "License=Terms\r\n{\r\nRight to left.\r\n}\r\n";

TEST_F(TranslatedInstaller, LayoutSwitchMirrorsEveryDialog) {
  write_file(work / "x.txt", "old");
  write_translated(template_with({{&find_text(TextUse::kLayout, "LTR", "LTR"), "RTL"}}), 1252, {{"x.txt", "new"}},
                   kLicenseScript);
  start();
  expect_every_dialog_mirrored(process, work.path(), kEnglishTitle);
}

TEST_F(TranslatedInstaller, RtlDialogResourceMirrorsWithoutABlock) {
  write_file(work / "x.txt", "old");
  std::string stub = stub_with_rtl_resource(installers / "stub-rtl.exe");
  write_file(setup_exe(), read_file(stub) + archive_of({{"x.txt", "new"}}, kLicenseScript));
  start();
  expect_every_dialog_mirrored(process, work.path(), kEnglishTitle);
  EXPECT_EQ(read_file(work / "x.txt"), "old");
}

// Runs in test_gui_hebrew, whose Wine processes have the Hebrew code page 1255 as their
// ANSI code page, so that the picture shows Hebrew letters; in other runs it is skipped.
TEST_F(TranslatedInstaller, HebrewExampleMirrored) {
  const char* expected = getenv("QEL_GUI_ANSI_CODE_PAGE");
  if (!expected || !*expected) GTEST_SKIP() << "runs in test_gui_hebrew";
  ASSERT_EQ(GetACP(), static_cast<UINT>(atoi(expected))) << "the Hebrew locale did not take effect";
  std::string folder = translations_folder();
  ASSERT_FALSE(folder.empty()) << "QEL_TRANSLATIONS names no folder";
  write_file(installers / "setup.qel", archive_of({{"x.txt", "x"}}));
  sfx_with_texts(folder + "\\hebrew.txt", 1255);
  std::string title = installed_translation(find_text(TextUse::kDialog, "STARTDLG", kEnglishTitle));
  ASSERT_NE(title, kEnglishTitle);
  start();
  HWND dialog = wait_start_dialog(title);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(mirrored(dialog));
  EXPECT_EQ(item_text(dialog, IDOK), installed_translation(find_text(TextUse::kDialog, "STARTDLG", "Install")));
  screenshot(dialog, "startdlg-hebrew");
  press(dialog, IDCANCEL);
  EXPECT_EQ(process.wait_exit(), 255);
}

}  // namespace
}  // namespace gui
