/*
 * Matches archive names against exclusion masks. add turns the slashes in each mask into
 * backslashes. excludes tests a name against every mask, using the whole name or only its final
 * element depending on whether the mask holds a backslash. match_wildcards does the matching and
 * backtracks to the last star only.
 */
#include "qel/commands/masks.h"

#include <algorithm>

namespace qel::commands {

namespace {

char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool match_wildcards(const std::u16string& mask, const std::u16string& name) {
  size_t m = 0, n = 0;
  // Where the last "*" was, and the name position it is currently assumed to reach.
  size_t star = std::u16string::npos, star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      star = m++;
      star_name = n;
    } else if (m < mask.size() && (mask[m] == u'?' || fold(mask[m]) == fold(name[n]))) {
      m++;
      n++;
    } else if (star != std::u16string::npos) {
      // The last star takes one more name character and the mask restarts after it. For example,
      // "*.txt" against "a.txt" first lets the star match nothing, fails on "." against "a", and
      // then lets the star take "a".
      m = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') m++;
  return m == mask.size();
}

void ExclusionMasks::add(std::u16string mask) {
  std::replace(mask.begin(), mask.end(), u'/', u'\\');
  masks_.push_back(std::move(mask));
}

bool ExclusionMasks::excludes(const std::u16string& name) const {
  size_t last = name.rfind(u'\\');
  std::u16string final_element = last == std::u16string::npos ? name : name.substr(last + 1);
  for (const std::u16string& mask : masks_) {
    bool has_path = mask.find(u'\\') != std::u16string::npos;
    if (match_wildcards(mask, has_path ? name : final_element)) return true;
  }
  return false;
}

}  // namespace qel::commands
