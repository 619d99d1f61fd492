// The choice between the wide and the ANSI system calls.
#pragma once

#include <stdint.h>

#include "platform/types.h"

// The major version on the NT family, 0 on other Windows versions; asked once and cached.
uint32_t nt_major_version();
// Tests: forget the cached answer (after switching os::test::set_non_nt).
void reset_nt_version_for_tests();
// Every call that takes an ANSI and a wide name uses the wide form when this is true.
inline bool use_wide(const wchar16* wide) { return wide && wide[0] && nt_major_version() != 0; }
