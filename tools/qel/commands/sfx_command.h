// `qel sfx`: an installer made of a stub followed by an archive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace qel::commands {

struct SfxOptions {
  std::string stub;  // UTF-8; empty: qelsfx next to the running qel
  std::string archive;
  std::string output;
  std::string texts;       // UTF-8 file of translations placed before the archive; empty: none
  unsigned code_page = 0;  // the code page of those texts; 0: the stub's default
  // Resources of a Windows installer (the stub file stays as it is).
  std::string icon;  // a .ico file (UTF-8 name); empty: the stub's icon
  std::vector<std::pair<std::string, std::string>> version;  // version texts, KEY and VALUE
  std::string elevation;  // asInvoker, highestAvailable or requireAdministrator; empty: the stub's
};

int run_sfx(const SfxOptions& options);

// Where the installer finds the marker in a file that starts with these bytes: at offset
// 0, or else the first marker that starts at an offset from 7 to 524,272 and lies wholly
// within the 524,272 bytes that follow offset 7. -1 when there is none.
long long marker_offset_seen_by_reader(const uint8_t* data, size_t size);

// The largest stub: the last offset at which the installer still finds the marker.
constexpr size_t kMaxStubSize = 524272;

}  // namespace qel::commands
