/*
 * Asks the system for its platform and major version on the first call only; the test reset makes
 * the next call ask again.
 */
#include "platform/nt_version.h"

#include "platform/os/os.h"

namespace {
bool version_known;
uint32_t platform_id;
uint32_t major_version;
}  // namespace

uint32_t nt_major_version() {
  if (!version_known) {
    os::get_version(&platform_id, &major_version);
    version_known = true;
  }
  return platform_id == os::kPlatformWin32Nt ? major_version : 0;
}

void reset_nt_version_for_tests() { version_known = false; }
