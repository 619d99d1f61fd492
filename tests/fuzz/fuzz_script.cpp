// Fuzz target of the installation script: the input is an archive comment, run through
// every pass except the clean-up pass (whose Delete commands would remove files of the
// current folder). The front end is the scripted one, so programs, shortcuts and questions
// are only recorded. Each line's block is read too. Nothing may be read or written outside
// the buffers, and the limits of lines, fields and blocks must hold.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "app/run_state.h"
#include "platform/runtime.h"
#include "support/scripted_frontend.h"
#include "ui/script_passes.h"
#include "ui/script_reader.h"
#include "ui/script_settings.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string comment(reinterpret_cast<const char*>(data), size);  // ends at its first zero, as in the program
  const ScriptPass passes[] = {pass_first,     pass_dialog_texts, pass_license_dialog,   pass_temp_folder,
                               pass_pre_setup, pass_after_extraction, pass_after_dialog};
  for (ScriptPass pass : passes) run_script_pass(nullptr, comment.c_str(), pass);
  check(script_settings.silent_mode >= 0 && script_settings.silent_mode <= 9);
  check(strlen(script_settings.script_path) < sizeof script_settings.script_path);
  if (script_settings.license_text) check(strlen(script_settings.license_text) <= kScriptBlockMax);

  static char line[kScriptLineSize], value[kScriptLineSize], field[kScriptLineSize];
  const char* cursor = comment.c_str();
  bool has_equals;
  while ((cursor = read_script_line(cursor, line, value, &has_equals)) != nullptr) {
    check(strlen(line) < kScriptLineSize && strlen(value) < kScriptLineSize);
    const char* field_cursor = value;
    for (int i = 0; i < 6; i++) {
      field_cursor = split_script_fields(field_cursor, field);
      check(strlen(field) <= strlen(value));
    }
    char* block = read_script_block(cursor);
    check(strlen(block) <= kScriptBlockMax);
    mem_free(block);
  }

  reset_script_settings_for_tests();
  reset_run_state_for_tests();
  scripted::reset();
  return 0;
}
