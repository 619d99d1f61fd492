// Small scoped switches and path helpers shared by the platform tests.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/nt_version.h"
#include "platform/os/os.h"

// The engine takes names with backslashes on every platform; the POSIX seam turns them into
// slashes at the file-system boundary.
inline std::string engine_path(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Runs the ANSI paths of the algorithms (a Windows version outside the NT family) for the
// lifetime of the scope.
class NonNtScope {
 public:
  NonNtScope() {
    os::test::set_non_nt(true);
    reset_nt_version_for_tests();
  }
  ~NonNtScope() {
    os::test::set_non_nt(false);
    reset_nt_version_for_tests();
  }
};

#ifndef _WIN32
// A fixed time zone for the lifetime of the scope (POSIX TZ syntax; no zone database
// needed). The Win32 conversions follow the system's zone and ignore TZ.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZoneScope() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};
#endif
