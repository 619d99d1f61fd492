// An installer made with qel sfx --icon, --version and --elevation, read back through the
// system's own calls: the icon as the shell extracts it and as the program loads it, the
// version texts and numbers as the file's properties show them, and the manifest's
// execution level; then it installs.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "gui/driver.h"
#include "gui/installers.h"
#include "qel/commands/cli.h"

#include <shellapi.h>  // ExtractIconEx, after the driver's <windows.h>

namespace gui {
namespace {

// A .ico file with one square 32-bit image per size, each of its own colour (0xAARRGGBB).
std::string make_ico(const std::vector<std::pair<int, uint32_t>>& images) {
  auto u16 = [](std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  std::string head, body;
  u16(head, 0);
  u16(head, 1);
  u16(head, static_cast<uint32_t>(images.size()));
  size_t offset = 6 + 16 * images.size();
  for (const auto& [size, color] : images) {
    std::string image;
    u32(image, 40);
    u32(image, size);
    u32(image, 2 * size);
    u16(image, 1);
    u16(image, 32);
    image.append(24, '\0');
    for (int p = 0; p < size * size; p++) u32(image, color);
    image.append(static_cast<size_t>((size + 31) / 32 * 4 * size), '\0');
    head += static_cast<char>(size);
    head += static_cast<char>(size);
    head.append(2, '\0');
    u16(head, 1);
    u16(head, 32);
    u32(head, static_cast<uint32_t>(image.size()));
    u32(head, static_cast<uint32_t>(offset + body.size()));
    body += image;
  }
  return head + body;
}

// The colour of the icon's middle pixel, as 0x00RRGGBB.
uint32_t middle_color(HICON icon, int* width) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return 0xFFFFFFFF;
  BITMAP bitmap = {};
  GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
  *width = bitmap.bmWidth;
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = bitmap.bmWidth;
  format.bmiHeader.biHeight = -bitmap.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return pixels[pixels.size() / 2 + bitmap.bmWidth / 2] & 0xFFFFFF;
}

std::string version_text(const std::vector<char>& data, const char* key) {
  char* value = nullptr;
  UINT length = 0;
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
  if (!VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return "(none)";
  return std::string(value);
}

TEST(InstallerResources, ReadBackThroughTheSystemAndInstall) {
  ASSERT_FALSE(settings().stub.empty()) << "run with --stub=PATH";
  Folder folder, work;
  write_file(folder / "app.ico", make_ico({{16, 0xFFC02010}, {32, 0xFF2040C0}, {48, 0xFF30A050}}));
  write_file(folder / "a.qel", archive_of({{"installed.txt", "from the resourced installer"}}));
  std::string setup = folder / "setup.exe";
  ASSERT_EQ(qel::commands::qel_main({"sfx", "--stub", settings().stub, "--icon", folder / "app.ico", "--version",
                                     "ProductName=Example App", "--version", "CompanyName=Example Ltd", "--version",
                                     "FileDescription=Example App Setup", "--version",
                                     "LegalCopyright=(c) 2024 Example Ltd", "--version", "FileVersion=2.5.1.9",
                                     "--version", "ProductVersion=2.5", "--elevation", "requireAdministrator",
                                     folder / "a.qel", setup}),
            0);

  // Version texts and numbers, as the file's properties show them.
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(setup.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(setup.c_str(), 0, size, data.data()));
  EXPECT_EQ(version_text(data, "ProductName"), "Example App");
  EXPECT_EQ(version_text(data, "CompanyName"), "Example Ltd");
  EXPECT_EQ(version_text(data, "FileDescription"), "Example App Setup");
  EXPECT_EQ(version_text(data, "LegalCopyright"), "(c) 2024 Example Ltd");
  EXPECT_EQ(version_text(data, "FileVersion"), "2.5.1.9");
  EXPECT_EQ(version_text(data, "ProductVersion"), "2.5");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_length));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 5u);
  EXPECT_EQ(fixed->dwFileVersionLS, (1u << 16) | 9u);
  EXPECT_EQ(fixed->dwProductVersionMS, (2u << 16) | 5u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  DWORD* translation = nullptr;
  UINT translation_length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &translation_length));
  EXPECT_EQ(*translation, 0x04B00409u);

  // The icon as the shell extracts it for the file: one group, its 32-pixel image.
  EXPECT_EQ(ExtractIconExA(setup.c_str(), -1, nullptr, nullptr, 0), 1u);
  HICON large = nullptr;
  ASSERT_EQ(ExtractIconExA(setup.c_str(), 0, &large, nullptr, 1), 1u);
  int width = 0;
  EXPECT_EQ(middle_color(large, &width), 0x2040C0u);
  EXPECT_EQ(width, 32);
  DestroyIcon(large);

  // As the program loads its icon 100, at each size; and the manifest's level.
  HMODULE module = LoadLibraryExA(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  for (const auto& [size, color] : {std::pair{16, 0xC02010u}, std::pair{48, 0x30A050u}}) {
    HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(100), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    EXPECT_EQ(middle_color(icon, &width), color) << size;
    EXPECT_EQ(width, size);
    DestroyIcon(icon);
  }
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr);
  const char* manifest = static_cast<const char*>(LockResource(LoadResource(module, found)));
  std::string text(manifest, SizeofResource(module, found));
  EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos) << text;
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos) << text;
  FreeLibrary(module);

  // And it still installs.
  Process process;
  ASSERT_TRUE(start_process(&process, setup, "-s", work.path()));
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(work / "installed.txt"), "from the resourced installer");
}

// The stub's own icon, whose images are PNG files: the shell and the program load it at
// both of its sizes.
TEST(InstallerResources, TheStubsOwnIconLoadsAtItsSizes) {
  ASSERT_FALSE(settings().stub.empty()) << "run with --stub=PATH";
  EXPECT_EQ(ExtractIconExA(settings().stub.c_str(), -1, nullptr, nullptr, 0), 1u);
  HMODULE module = LoadLibraryExA(settings().stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  for (int size : {16, 32}) {
    HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(100), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    int width = 0;
    middle_color(icon, &width);
    EXPECT_EQ(width, size);
    DestroyIcon(icon);
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace gui
