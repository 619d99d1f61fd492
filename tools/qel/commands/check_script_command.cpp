/*
 * Checks an installer script, and optionally the archive entry names it refers to, then prints
 * what the checker finds. The script file is read whole, turned into text and passed to the
 * checker. When an archive is named, its entry names are first read into a name set under the
 * console front end. Returns success when there are no warnings, otherwise a warning or fatal exit
 * depending on strict mode.
 */
#include "qel/commands/check_script_command.h"

#include <vector>

#include "app/errors.h"
#include "qel/commands/extract_command.h"
#include "qel/error.h"
#include "qel/host/host.h"
#include "qel/script/script_check.h"
#include "ui/console/console_frontend.h"

namespace qel::commands {

namespace {

std::vector<uint8_t> read_script_file(const std::string& name) {
  host::InputFile file;
  std::string error;
  if (!file.open(host::path_from_utf8(name), &error))
    throw QelError(kExitOpenError, "cannot open \"" + name + "\": " + error);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    // A negative count is a read error and zero marks the end; each chunk read is appended to the
    // bytes.
    long long n = file.read(buffer, sizeof buffer, &error);
    if (n < 0) throw QelError(kExitFatal, "read error in \"" + name + "\": " + error);
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace

int run_check_script(const CheckScriptOptions& options) {
  std::string text = script::script_text_of_file(read_script_file(options.script));
  script::ArchiveNames names;
  if (!options.archive.empty()) {
    // The front end runs only around the archive read and is finished before a failed read is
    // reported.
    console_front_end_start();
    std::vector<std::string> entries;
    bool read = archive_entry_names(options.archive, &entries);
    console_front_end_finish();
    if (!read) throw QelError(kExitOpenError, "cannot read the archive \"" + options.archive + "\"");
    for (const std::string& entry : entries) names.add(entry);
  }
  std::vector<script::ScriptWarning> warnings =
      script::check_script(text, options.archive.empty() ? nullptr : &names);
  script::print_script_warnings(options.script, warnings, options.strict);
  if (warnings.empty()) return kExitSuccess;
  // Any warning gives a nonzero exit: with strict set, even one warning yields kExitFatal instead
  // of kExitWarning.
  return options.strict ? kExitFatal : kExitWarning;
}

}  // namespace qel::commands
