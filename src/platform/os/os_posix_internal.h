// Shared pieces of the POSIX seam (os_posix*.cpp): the last-error value, error mapping, the
// code-page conversions and the FILETIME epoch.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

#include "platform/os/os.h"

namespace os {
namespace posix {

extern thread_local uint32_t last_error;
// The test switch to the synthetic double-byte ANSI code page.
extern bool double_byte_ansi;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// FILETIME and the C library's time (negative FILETIMEs clamp to 0).
FileTime to_file_time(const struct timespec& ts);
struct timespec from_file_time(const FileTime& ft);

uint32_t error_from_errno(int e);
// Each sets last_error and returns false (fail_*) or true (succeed).
bool fail_errno();
bool fail_with(uint32_t code);
bool succeed();

// A name from the portable code to the file system: backslashes become slashes.
std::string native_file_name(const char* name);

// A lead byte of the double-byte test code page.
bool dbcs_lead(uint8_t b);
// `length` bytes (or up to and including the terminator when length < 0) of a text in a
// code page (ANSI, OEM or UTF-8) to UTF-16, and back.
std::u16string decode_code_page(uint32_t code_page, const char* text, int length);
std::string encode_code_page(uint32_t code_page, const char16_t* text, int length);

}  // namespace posix
}  // namespace os
