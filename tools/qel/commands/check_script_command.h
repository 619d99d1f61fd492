// `qel check-script`: the installation script checked as `qel a -z` checks it, before an
// archive is made; with an archive or installer, its targets are looked up in it.
#pragma once

#include <string>

namespace qel::commands {

struct CheckScriptOptions {
  std::string script;   // UTF-8 name of the script file
  std::string archive;  // empty: the targets are not looked up
  bool strict = false;  // warnings are errors
};

// 0 when the script is clean, 1 (a warning) when something was reported, 2 with `strict`.
int run_check_script(const CheckScriptOptions& options);

}  // namespace qel::commands
