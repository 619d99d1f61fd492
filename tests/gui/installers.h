// Installers for the GUI tests: a small archive of stored files written block by block,
// glued behind the stub.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gui {

struct Item {
  std::string name;        // with backslashes
  std::string data;
  bool folder = false;
  bool encrypted = false;  // only the header flag: the password question comes up
  bool bad_crc = false;    // the stored CRC does not match the data
};

// `comment` (8-bit, may be empty) becomes the archive comment: the installation script.
std::string archive_of(const std::vector<Item>& items, const std::string& comment = "");
// Writes stub + archive to `path`.
void write_installer(const std::string& path, const std::string& archive);

}  // namespace gui
