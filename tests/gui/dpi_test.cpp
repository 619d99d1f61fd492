// The start dialog on a display of 96 and of 192 dots per inch (Wine's LogPixels setting,
// which each process reads as it starts). The installer declares itself DPI-aware, so
// Windows lets it lay out its dialogs at the display's resolution rather than stretching
// a 96-DPI picture of them: at 192 DPI the dialog and its controls are twice as large in
// pixels, with text drawn at that size, and the side picture still fills its frame.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/installer_fixture.h"
#include "resources/dialog_ids.h"

namespace gui {
namespace {

// Sets the display resolution for the processes started from now on; the old setting
// comes back at the end of the scope.
class DisplayResolution {
 public:
  explicit DisplayResolution(DWORD dpi) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    had_old_ = RegQueryValueExA(key_, "LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
               ERROR_SUCCESS;
    RegSetValueExA(key_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  ~DisplayResolution() {
    if (!key_) return;
    if (had_old_)
      RegSetValueExA(key_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof old_);
    else
      RegDeleteValueA(key_, "LogPixels");
    RegCloseKey(key_);
  }
  bool ok() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_old_ = false;
};

struct Layout {
  RECT dialog;   // the whole dialog on the screen
  RECT picture;  // the side picture, the text area and Install, on the screen
  RECT text;
  RECT install;
};

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

TEST_F(Installer, StartDialogAt96And192Dpi) {
  const DWORD kDpi[2] = {96, 192};
  Layout at[2];
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(kDpi[i]);
    DisplayResolution resolution(kDpi[i]);
    ASSERT_TRUE(resolution.ok());
    start({{"x.txt", "x"}});
    HWND dialog = start_dialog();
    ASSERT_NE(dialog, nullptr);
    at[i] = {window_rect(dialog), window_rect(GetDlgItem(dialog, IDC_START_PICTURE)),
             window_rect(GetDlgItem(dialog, IDC_START_TEXT)), window_rect(GetDlgItem(dialog, IDOK))};
    EXPECT_NE(item_text(dialog, IDC_START_TEXT).find("Press Install button to start extraction."), std::string::npos);
    screenshot(dialog, "startdlg-" + std::to_string(kDpi[i]) + "dpi");
    press(dialog, IDCANCEL);
    EXPECT_EQ(process.wait_exit(), 255);
    CloseHandle(process.handle);
    process.handle = nullptr;
  }
  // Twice the pixels, within the rounding of dialog units and the font's own metrics.
  auto doubled = [](int small, int large) { return large >= small * 17 / 10 && large <= small * 23 / 10; };
  EXPECT_TRUE(doubled(width(at[0].dialog), width(at[1].dialog))) << width(at[0].dialog) << " " << width(at[1].dialog);
  EXPECT_TRUE(doubled(height(at[0].dialog), height(at[1].dialog)));
  EXPECT_TRUE(doubled(width(at[0].text), width(at[1].text)));
  EXPECT_TRUE(doubled(height(at[0].install), height(at[1].install)));
  // The side picture keeps its frame at every resolution (the bitmap is stretched to the
  // control, not the control shrunk to the bitmap's 96-DPI size).
  EXPECT_TRUE(doubled(width(at[0].picture), width(at[1].picture))) << width(at[0].picture) << " " << width(at[1].picture);
  EXPECT_TRUE(doubled(height(at[0].picture), height(at[1].picture)));
  for (const Layout& layout : at) {
    EXPECT_LT(layout.picture.right, layout.text.left);
    EXPECT_LE(layout.text.right, layout.dialog.right);
    EXPECT_LE(layout.install.bottom, layout.dialog.bottom);
  }
}

// The manifest, as the system's loader reads it (this program carries the installer's
// resources, the manifest included): per-monitor DPI awareness of version 2 with the
// system-wide setting as the fallback, and the Windows versions from Vista to 11. Wine
// takes every program for per-monitor aware and tells every one the true version, so
// what the manifest declares is read back from the activation context itself.
TEST(Manifest, DeclaresPerMonitorAwarenessAndTheWindowsVersions) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  ACTCTXW request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.hModule = GetModuleHandleW(nullptr);
  request.lpSource = module;
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE);
  wchar_t value[64] = L"";
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   L"dpiAwareness", value, 64, &written));
  std::wstring awareness = value;
  EXPECT_EQ(awareness.rfind(L"PerMonitorV2,", 0), 0u);
  EXPECT_NE(awareness.find(L"System"), std::wstring::npos);
  ASSERT_TRUE(QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware",
                                   value, 64, &written));
  EXPECT_EQ(std::wstring(value), L"true");

  std::vector<char> info(4096);
  SIZE_T size = 0;
  BOOL queried = QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, info.data(),
                              info.size(), &size);
  ReleaseActCtx(context);
  ASSERT_TRUE(queried);
  DWORD count = 0;
  memcpy(&count, info.data(), sizeof count);
  EXPECT_EQ(count, 5u);
  const GUID kVersions[] = {
      {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},  // Vista
      {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},  // 7
      {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},  // 8
      {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},  // 8.1
      {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},  // 10 and 11
  };
  for (const GUID& id : kVersions) {
    const char* bytes = reinterpret_cast<const char*>(&id);
    EXPECT_NE(std::search(info.begin(), info.begin() + static_cast<ptrdiff_t>(size), bytes, bytes + sizeof id),
              info.begin() + static_cast<ptrdiff_t>(size))
        << std::hex << id.Data1;
  }
}

}  // namespace
}  // namespace gui
