// The version resource (RT_VERSION, number 1) that Explorer shows in a file's details.
//
// Its layout is a tree of nodes, each: its length in bytes, the length of its value, its
// kind (0 binary, 1 text), a zero-terminated UTF-16 key, padding to 4 bytes, the value,
// padding to 4 bytes, then its children. The root "VS_VERSION_INFO" holds the fixed part
// (VS_FIXEDFILEINFO: the numeric file and product versions) and two children:
// "StringFileInfo" with one table of texts for a language and code page ("040904B0": US
// English, UTF-16), and "VarFileInfo" whose "Translation" names that same pair.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace qel::pe {

// The language the version texts are written for: US English, as the installer's own
// resources are.
constexpr uint16_t kVersionLanguage = 0x0409;
constexpr uint16_t kVersionCodePage = 1200;  // UTF-16

// The four numbers at the start of a version text: "1.2.3" and "1.2.3-beta" give 1, 2, 3,
// 0. *found tells whether the text starts with a number at all; false when one of the
// numbers is above 65535.
bool parse_version_numbers(const std::string& text, uint16_t numbers[4], bool* found);

// The version resource with these texts (UTF-8 key and value, in this order; a key given
// twice keeps its last value). The numeric versions come from FileVersion and
// ProductVersion, each standing in for the other when it is missing or starts with no
// number (0.0.0.0 when neither has one). False with a reason for a key or value that
// cannot be stored, and for a version number above 65535.
bool build_version_info(const std::vector<std::pair<std::string, std::string>>& texts, std::vector<uint8_t>* out,
                        std::string* error);

}  // namespace qel::pe
