// The installer and the DLLs in its folder: an installer usually runs from a downloads
// folder, where a file named like a system DLL may wait. None of them is loaded, neither
// by the installer's own imports nor by the system's components on demand.
#include <gtest/gtest.h>

#include <string>

#include "gui/driver.h"
#include "gui/installers.h"

namespace gui {
namespace {

std::string marker_of(const std::string& dll) { return dll + ".loaded"; }

void plant(const std::string& path) {
  ASSERT_FALSE(settings().planted_dll.empty()) << "run with --planted-dll=PATH";
  ASSERT_TRUE(CopyFileA(settings().planted_dll.c_str(), path.c_str(), FALSE)) << path;
}

// Names that the installer's process loads when it starts or shows its dialogs: Wine
// takes compstui.dll from the program's folder when its file dialog library is linked as an
// import (comdlg32.dll needs winspool.drv, which needs compstui.dll); the others are DLLs that
// the system's components load on demand on Windows.
TEST(DllSearch, PlantedDllsBesideTheInstallerAreNotLoaded) {
  Folder installers;
  Folder work;
  const char* names[] = {"compstui.dll", "dwmapi.dll", "uxtheme.dll", "version.dll", "cryptbase.dll", "propsys.dll"};
  for (const char* name : names) plant(installers / name);
  std::string setup = installers / "setup.exe";
  write_installer(setup, archive_of({{"installed.txt", "installed"}}));
  Process process;
  ASSERT_TRUE(start_process(&process, setup, "-s", work.path()));
  EXPECT_EQ(process.wait_exit(), 0);
  EXPECT_EQ(read_file(work / "installed.txt"), "installed");
  for (const char* name : names) EXPECT_FALSE(file_exists(marker_of(installers / name))) << name << " was loaded";
}

// What the system's components load on demand, by a bare name, after the installer's
// first step. dwmapi.dll is one such DLL that Wine, too, takes from the program's folder
// when it finds it there: the plain run shows that the planted copy would be loaded.
TEST(DllSearch, TheStartUpRestrictsLoadsByNameToTheSystemFolder) {
  ASSERT_FALSE(settings().dll_probe.empty()) << "run with --dll-probe=PATH";
  Folder folder;
  std::string probe = folder / "dll_probe.exe";
  ASSERT_TRUE(CopyFileA(settings().dll_probe.c_str(), probe.c_str(), FALSE));
  std::string planted = folder / "dwmapi.dll";
  plant(planted);

  Process plain;
  ASSERT_TRUE(start_process(&plain, probe, "plain dwmapi.dll", folder.path()));
  plain.wait_exit();
  if (!file_exists(marker_of(planted))) GTEST_SKIP() << "this system does not take dwmapi.dll from a program's folder";
  DeleteFileA(marker_of(planted).c_str());

  Process restricted;
  ASSERT_TRUE(start_process(&restricted, probe, "restricted dwmapi.dll", folder.path()));
  EXPECT_EQ(restricted.wait_exit(), 0) << "the system's dwmapi.dll did not load";
  EXPECT_FALSE(file_exists(marker_of(planted))) << "the planted dwmapi.dll was loaded";
}

// A start dialog that cannot be created (here: its template renamed in the installer's
// resources) has installed nothing: the installer ends with the fatal exit code.
TEST(StartDialog, ThatCannotBeCreatedEndsWithAnErrorCode) {
  Folder installers;
  Folder work;
  std::string stub = read_file(settings().stub);
  const std::string name(reinterpret_cast<const char*>(u"STARTDLG"), 16);
  size_t at = stub.find(name);
  ASSERT_NE(at, std::string::npos) << "no STARTDLG resource name in the stub";
  ASSERT_EQ(stub.find(name, at + 1), std::string::npos) << "the name is there twice";
  stub[at + 14] = 'X';  // STARTDLX, still the last of the dialog names in their sorted list
  std::string setup = installers / "setup.exe";
  write_file(setup, stub + archive_of({{"installed.txt", "installed"}}));
  Process process;
  ASSERT_TRUE(start_process(&process, setup, "-s", work.path()));
  EXPECT_EQ(process.wait_exit(), 2);
  EXPECT_FALSE(file_exists(work / "installed.txt"));
}

// The manifest asks for an explicit execution level, so that Windows does not guess one
// from the file name ("setup" asks for elevation by name alone).
TEST(Manifest, AsksForTheHighestAvailableLevel) {
  HMODULE stub = LoadLibraryExA(settings().stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(stub, nullptr);
  HRSRC found = FindResourceA(stub, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(stub, found)));
  std::string manifest(bytes, SizeofResource(stub, found));
  FreeLibrary(stub);
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>"), std::string::npos)
      << manifest;
}

}  // namespace
}  // namespace gui
