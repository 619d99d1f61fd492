// Helpers of the authoring tests: a folder of input files, `qel` run in process, and the
// blocks of a written archive as the installer's own header reader sees them (which
// decrypts encrypted headers with the password given).
#pragma once

#include <stdint.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace authoring {

using Bytes = std::vector<uint8_t>;

std::filesystem::path u8path(const std::string& utf8);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
Bytes read_bytes(const std::filesystem::path& path);

// A UTF-8 password in the form the engine takes (the ANSI code page).
std::string ansi_password(const std::string& utf8);

// Sets (UTF-8) or removes an environment variable of this process.
void set_environment(const char* name, const char* value);

struct BlockInfo {
  uint8_t type = 0;
  uint16_t flags = 0;
  uint8_t unp_ver = 0;
  uint8_t method = 0;
  int64_t pack_size = 0;
  std::array<uint8_t, 8> salt{};
  std::string name;  // OEM form as stored, with backslashes
};

struct ArchiveInfo {
  bool opened = false;
  uint16_t main_flags = 0;
  uint8_t encrypt_ver = 0;
  std::vector<BlockInfo> blocks;  // every block after the main header, the end block included
};

// Walks the archive with the engine's reader; `password` (ANSI) opens encrypted headers.
ArchiveInfo read_blocks(const std::string& archive, const std::string& password = "");

// Runs in a fresh folder that is the current folder for the test's length.
class AuthoringTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int qel(const std::vector<std::string>& args);
  // Full path of a name in the test folder.
  std::string path(const std::string& relative) const;
  // `qel x -y -o DEST ARCHIVE` with a password (none when empty); the exit code.
  int extract(const std::string& archive, const std::string& password, const std::string& dest);

  TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace authoring
