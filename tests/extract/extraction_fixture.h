// A fixture that runs the installer's extraction of an archive into a fresh destination
// folder, as the installer does: the destination is the current folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/errors.h"
#include "archive/disk_file.h"
#include "extract/extract_run.h"
#include "platform/os/os.h"
#include "support/test_env.h"

class ExtractionFixture : public testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    reset_open_files_for_tests();
    dest = root / "dest";
    std::filesystem::create_directory(std::filesystem::u8path(dest));
    char cwd[4096];
    os::get_current_directory(sizeof cwd, cwd);
    saved_cwd = cwd;
  }
  void TearDown() override { os::set_current_directory(saved_cwd.c_str()); }

  // Writes the archive next to the destination and extracts it; the run's exit code.
  int extract(const Bytes& archive, const std::string& archive_name = "setup.qel") {
    std::string path = root / archive_name;
    write_file_bytes(path, std::string(archive.begin(), archive.end()));
    EXPECT_TRUE(os::set_current_directory(dest.c_str()));
    run_extraction(path.c_str());
    os::set_current_directory(saved_cwd.c_str());
    return error_reporter.exit_code;
  }
  std::string at(const std::string& relative) const { return dest + "/" + relative; }
  bool present(const std::string& relative) const { return std::filesystem::exists(std::filesystem::u8path(at(relative))); }
  // Everything below the destination, folders with a trailing slash, sorted.
  std::vector<std::string> tree() const {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (auto& entry : fs::recursive_directory_iterator(fs::u8path(dest)))
      out.push_back(fs::relative(entry.path(), fs::u8path(dest)).generic_u8string() + (entry.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
  void empty_destination() {
    std::filesystem::remove_all(std::filesystem::u8path(dest));
    std::filesystem::create_directory(std::filesystem::u8path(dest));
  }

  TempDir root;
  std::string dest;
  std::string saved_cwd;
};
