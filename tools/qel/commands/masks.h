// Exclusion masks of `qel a -x`.
//
// A mask without a backslash (or slash) is matched against the final element of every
// name, in every folder; a mask with one is matched against the whole name inside the
// archive. "*" stands for any run of characters (also across backslashes), "?" for one
// character; ASCII letters match either case. An excluded folder is excluded with
// everything below it.
#pragma once

#include <string>
#include <vector>

namespace qel::commands {

bool match_wildcards(const std::u16string& mask, const std::u16string& name);

class ExclusionMasks {
 public:
  // Slashes in the mask become backslashes, as in the names inside the archive.
  void add(std::u16string mask);
  // `name` is the name inside the archive, with backslashes.
  bool excludes(const std::u16string& name) const;
  bool empty() const { return masks_.empty(); }

 private:
  std::vector<std::u16string> masks_;
};

}  // namespace qel::commands
