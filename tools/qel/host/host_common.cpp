// The parts of the host layer that are the same everywhere.
#include "qel/host/host.h"

#include "qel/format/utf.h"

namespace qel::host {

TimeValue local_time_from_utc(const os::FileTime& utc) {
  TimeValue t = {};
  os::FileTime local;
  os::SystemTime st;
  if (!os::file_time_to_local(&utc, &local) || !os::file_time_to_system_time(&local, &st)) return t;
  t.year = st.year;
  t.month = st.month;
  t.day = st.day;
  t.hour = st.hour;
  t.minute = st.minute;
  t.second = st.second;
  // The remainder below the second: the local time less the same time with its
  // milliseconds cleared. The difference is below 10,000,000, so subtracting the low
  // halves (modulo 2^32) gives it exactly.
  st.milliseconds = 0;
  os::FileTime whole;
  if (os::system_time_to_file_time(&st, &whole)) t.remainder = local.low - whole.low;
  return t;
}

fs::path path_from_utf8(const std::string& text) {
#ifdef _WIN32
  std::u16string wide;
  if (!format::utf8_to_utf16(text, &wide)) return fs::path(text);
  return fs::path(std::wstring(wide.begin(), wide.end()));
#else
  return fs::path(text);
#endif
}

std::string path_to_utf8(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return format::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
#else
  return path.native();
#endif
}

bool element_to_utf16(const fs::path& element, std::u16string* out) {
#ifdef _WIN32
  const std::wstring& wide = element.native();
  out->assign(wide.begin(), wide.end());
  return true;
#else
  return format::utf8_to_utf16(element.native(), out);
#endif
}

}  // namespace qel::host
