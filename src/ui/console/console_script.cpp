/*
 * Keeps the script's requests in one global for the terminal installer, starting zeroed;
 * destination choices are deduplicated by exact text.
 */
#include "ui/console/console_script.h"

#include "platform/runtime.h"

ConsoleScriptView console_script;

void console_script_add_choice(const char* folder) {
  for (int i = 0; i < console_script.choice_count; i++)
    if (text_equal(console_script.choices[i], folder) == 0) return;
  // Once four choices are held, more are silently dropped.
  if (console_script.choice_count == kMaxDestinationChoices) return;
  copy_text_truncated(console_script.choices[console_script.choice_count++], folder, kMaxName);
}

void reset_console_script_for_tests() { fill_bytes(&console_script, 0, sizeof console_script); }
