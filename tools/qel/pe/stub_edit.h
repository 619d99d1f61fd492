// The stub as it goes into an installer: a Windows stub loses a signature it carried
// (it would not cover the installer), takes the icon, version texts and execution level
// the author asked for, and the time stamp of SOURCE_DATE_EPOCH; the header checksum is
// then the installer's to write, over the whole file. A stub that is not a Windows
// program passes unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::pe {

struct StubEdits {
  std::vector<uint8_t> icon;  // the bytes of a .ico file; empty: the stub's own icon
  std::vector<std::pair<std::string, std::string>> version;  // KEY=VALUE texts; empty: none
  std::string elevation;  // an execution level; empty: the stub's own
  std::optional<uint32_t> time_stamp;

  bool edits_resources() const { return !icon.empty() || !version.empty() || !elevation.empty(); }
};

struct PreparedStub {
  std::vector<uint8_t> bytes;
  bool windows = false;         // a PE image: the checksum below is to be written
  size_t checksum_offset = 0;
  bool signature_removed = false;
};

// Throws QelError with a message naming `stub_name` when the edits cannot be made.
PreparedStub prepare_stub(std::vector<uint8_t> stub, const StubEdits& edits, const std::string& stub_name);

// SOURCE_DATE_EPOCH from the environment: none when unset or empty; throws QelError when
// it is not a number of seconds that fits the 32-bit time stamp.
std::optional<uint32_t> source_date_epoch();

}  // namespace qel::pe
