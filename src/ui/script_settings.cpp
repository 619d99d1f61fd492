/*
 * Holds the process-wide script settings record; tests can free its heap texts and zero it again.
 */
#include "ui/script_settings.h"

#include "platform/runtime.h"

ScriptSettings script_settings;

void reset_script_settings_for_tests() {
  mem_free(script_settings.text_html);
  mem_free(script_settings.license_text);
  // Zeroing comes after the frees, which need the pointers it clears.
  fill_bytes(&script_settings, 0, sizeof script_settings);
}
